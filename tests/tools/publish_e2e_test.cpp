// A release published with the tool, served by a real nginx, installed the way the update worker
// installs it (channel, manifest, plan, range download, build, commit); then v2, cut against v1,
// reaches the player as a download of only v2's new chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "engine/engine.h"
#include "kit/file.h"
#include "publish/channel_doc.h"
#include "publish/verify.h"
#include "publish_fixture.h"
#include "release/channel.h"
#include "release/manifest.h"
#include "release/store.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "transfer/download.h"
#include "transfer/http.h"

namespace fs = std::filesystem;

namespace {

struct fetched {
  std::string bytes;
  bool ok;
};

fetched get(const std::string& url) {
  byte_buf b{};
  int rc = fetch_whole(url.c_str(), UINT64_MAX, &b);
  fetched f{std::string(reinterpret_cast<const char*>(b.data), b.len), rc == 0};
  buf_free(&b);
  return f;
}

bool signed_by(const fetched& doc, const fetched& sig, const uint8_t pub[32]) {
  return doc.ok && sig.ok &&
         verify_signature(reinterpret_cast<const uint8_t*>(doc.bytes.data()), doc.bytes.size(),
                          reinterpret_cast<const uint8_t*>(sig.bytes.data()), sig.bytes.size(), pub);
}

// One update pass as the launcher runs it; returns the release installed, or "" on failure.
std::string update_pass(const std::string& channel_url, const uint8_t pub[32], const std::string& install,
                        const std::string& work) {
  fetched doc = get(channel_url), doc_sig = get(channel_url + ".sig");
  EXPECT_TRUE(signed_by(doc, doc_sig, pub)) << "channel";
  channel_info c{};
  if (channel_parse(reinterpret_cast<const uint8_t*>(doc.bytes.data()), doc.bytes.size(), &c) != 0) return "";
  std::string release = c.current.client;
  std::string channel = c.channel ? c.channel : "";
  std::string base = c.manifests.count ? c.manifests.items[0] : "";
  std::vector<const char*> bundle_urls(c.bundles.items, c.bundles.items + c.bundles.count);
  fetched man = get(base + "/" + release + ".manifest"), man_sig = get(base + "/" + release + ".manifest.sig");
  EXPECT_TRUE(signed_by(man, man_sig, pub)) << "manifest";
  std::string manifest_path = work + "/" + release + ".manifest";
  pub_write_file(manifest_path, man.bytes);
  manifest m{};
  EXPECT_EQ(manifest_read(manifest_path.c_str(), &m), 0);

  std::string cache = install + "/.zrq/cache";
  chunk_store store{};
  EXPECT_EQ(store_open(&store, cache.c_str()), 0);
  engine_opts opts{};
  opts.channel = channel.empty() ? nullptr : channel.c_str();
  opts.manifest_path = manifest_path.c_str();
  install_plan plan{};
  int rc = engine_plan(install.c_str(), &m, &opts, &store, &plan);
  EXPECT_EQ(rc, 0) << "plan";
  download_options d{};
  d.threads = 4;
  if (rc == 0) rc = download_to_store(&m, plan.fetch, plan.fetch_count, bundle_urls.data(), bundle_urls.size(), &store, &d);
  EXPECT_EQ(rc, 0) << "download";
  store_flush(&store);
  if (rc == 0) rc = engine_update(install.c_str(), &m, &store, &opts);
  EXPECT_EQ(rc, 0) << "update";
  store_close(&store);
  remove_tree(cache.c_str());
  plan_free(&plan);
  manifest_free(&m);
  channel_free(&c);
  return rc == 0 ? release : "";
}

void write_tree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) pub_write_file(root + "/" + path, content);
}

}  // namespace

TEST(PublishEndToEnd, ServedReleaseInstallsAndTheNextDownloadsOnlyItsNewChunks) {
  nginx_server srv;
  if (srv.url.empty()) GTEST_SKIP() << srv.why;
  temp_dir t;
  std::string big = pub_random_bytes(3 << 20, 31);
  std::map<std::string, std::string> v1 = {
      {"Bin64/Game.exe", pub_random_bytes(700000, 32)},
      {"Data/big.pak", big},
      {"Data/Tiếng Việt.txt", pub_text_bytes(400000, 33)},
      {"Data/empty.dat", ""},
      {"Config/user.ini", "volume=5\n"},
      {"Test/server.cfg", "test=1\n"},
  };
  write_tree(t / "v1", v1);
  publish_key k = pub_key();
  const std::string out = srv.root + "/kaldro";
  release_options o1 = pub_release_options(t / "v1", out, "v1");
  o1.seed = {"Config"};
  o1.overlay = {{"test", "Test"}};
  o1.bundle_size = 1 << 20;
  pub_publish(o1, k);
  channel_options c;
  c.out = out;
  c.release_id = "v1";
  c.base_url = srv.url + "/kaldro";
  c.channel = "live";   // the "test" overlay does not apply
  std::string channel_path;
  publish_report r;
  ASSERT_EQ(channel_publish(&c, &k, &channel_path, &r), 0);
  const std::string channel_url = srv.url + "/kaldro/channels/live.json";

  const std::string install = t / "install";
  fs::create_directories(install);
  ASSERT_EQ(update_pass(channel_url, k.pub, install, t.path), "v1");
  for (const auto& [path, content] : v1) {
    if (path == "Test/server.cfg") {
      EXPECT_FALSE(fs::exists(install + "/" + path));
      continue;
    }
    EXPECT_TRUE(pub_read_file(install + "/" + path) == content) << path;
  }
  verify_summary vs;
  std::vector<std::string> diff;
  EXPECT_EQ(verify_install(k.pub, (out + "/manifests/v1.manifest").c_str(), install.c_str(), "live", true, &vs, &diff, &r), 0);

  // v2: an insertion and a deletion inside the big file, a rewritten exe, a new file, a removed
  // one; the player has meanwhile changed the seed file.
  std::map<std::string, std::string> v2 = v1;
  v2["Data/big.pak"] = big.substr(0, 1000000) + pub_random_bytes(5000, 34) + big.substr(1000000, 1000000) + big.substr(2100000);
  v2["Bin64/Game.exe"] = pub_random_bytes(700000, 35);
  v2["Data/new.pak"] = pub_random_bytes(300000, 36);
  v2.erase("Data/Tiếng Việt.txt");
  write_tree(t / "v2", v2);
  pub_write_file(install + "/Config/user.ini", "volume=9\n");
  release_options o2 = pub_release_options(t / "v2", out, "v2");
  o2.base = out + "/manifests/v1.manifest";
  o2.seed = o1.seed;
  o2.overlay = o1.overlay;
  o2.bundle_size = o1.bundle_size;
  release_summary s2 = pub_publish(o2, k);
  c.release_id = "v2";
  ASSERT_EQ(channel_publish(&c, &k, &channel_path, &r), 0);

  size_t seen = srv.log_entries().size();
  ASSERT_EQ(update_pass(channel_url, k.pub, install, t.path), "v2");
  EXPECT_TRUE(pub_read_file(install + "/Data/big.pak") == v2["Data/big.pak"]);
  EXPECT_TRUE(pub_read_file(install + "/Data/new.pak") == v2["Data/new.pak"]);
  EXPECT_FALSE(fs::exists(install + "/Data/Tiếng Việt.txt"));
  EXPECT_EQ(pub_read_file(install + "/Config/user.ini"), "volume=9\n");

  // Every bundle byte fetched for v2 lies in a bundle v2 added, and nothing else was fetched.
  std::set<std::string> fresh;
  for (const std::string& b : s2.new_bundles) fresh.insert("/kaldro/bundles/" + b);
  uint64_t bundle_bytes = 0;
  std::vector<nginx_log_entry> log = srv.log_entries();
  for (size_t i = seen; i < log.size(); i++) {
    if (log[i].path.rfind("/kaldro/bundles/", 0) != 0) continue;
    EXPECT_TRUE(fresh.count(log[i].path)) << log[i].path;
    EXPECT_EQ(log[i].status, 206) << log[i].path;
    bundle_bytes += log[i].body_bytes;
  }
  EXPECT_EQ(bundle_bytes, s2.new_comp);
  EXPECT_GT(s2.base_chunks, 0u);
  // The new exe and file, plus at most two (longest) chunks around each of the two edits: far
  // less than big.pak itself.
  EXPECT_LT(s2.new_comp, 700000u + 300000u + 2 * 2 * 262144u);
}
