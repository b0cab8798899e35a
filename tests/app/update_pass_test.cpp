// The launcher program's update pass end to end: the real kaldro-publish output served by a real
// nginx, the real launcher binary run headless against it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "app/launcher_fixture.h"
#include "json/json.h"
#include "release/manifest.h"
#include "release/store.h"
#include "support/script_server.h"

namespace fs = std::filesystem;

namespace {
const char ready_v1[] = "Sẵn sàng vào game. Bản v1";

// Plain substring test; an empty part always counts as found.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts overlapping matches, because each search restarts one byte after the previous hit: "aaa"
// with "aa" finds positions 0 and 1 and gives 2.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Names of the files in the published site's bundles folder, used to tell the bundles a later
// release added from those v1 already had; directory_iterator throws if the folder is missing.
std::set<std::string> bundle_names(const std::string& site) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(site + "/bundles")) names.insert(e.path().filename().string());
  return names;
}
}  // namespace

// A full pass into an empty install folder must reproduce the source tree exactly, keep the signed
// manifest under .zrq, and leave no cache behind.
TEST_F(LauncherTest, FirstInstallIntoAnEmptyFolder) {
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
  EXPECT_TRUE(fs::exists(game + "/.zrq/current.manifest"));
  EXPECT_TRUE(fs::exists(game + "/.zrq/manifests/v1.manifest.sig"));
  EXPECT_FALSE(fs::exists(game + "/.zrq/cache")) << "the cache is removed after a successful pass";

  // Every status of the pass is printed and logged, in order.
  std::string l = log();
  // Prefixes that must appear in the log in this order; the final "cache " entry only needs some
  // cache line after the ready status.
  const char* order[] = {"KALDRO launcher 1.1.2 starting (exe in ",
                         "config: channel ",
                         "status[0]: Đang khởi động…",
                         "status[0]: Đang kiểm tra phiên bản…",
                         "status[1]: Đang tải bản cập nhật (",
                         "status[2]: Đang cài đặt bản cập nhật…",
                         "status[3]: Sẵn sàng vào game. Bản v1",
                         "cache "};
  // Each search starts at the previous match, so a step logged before its predecessor is not found
  // and the assertion names it.
  size_t at = 0;
  for (const char* step : order) {
    size_t found = l.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << l;
    at = found;
  }
  // With no overrides the config line shows the fixture's channel URL, the fixture's install
  // folder, 8 threads and launch arguments taken from the manifest.
  EXPECT_TRUE(
      contains(l, "config: channel " + channel_url() + ", install " + game + ", threads 8, launch_args (manifest)"));
  EXPECT_FALSE(contains(l, "kiểm tra dữ liệu")) << "scan progress is not logged";
  // The user-facing statuses must also reach the program's output, not only the log.
  for (const char* shown : {"Đang khởi động…", "Đang kiểm tra phiên bản…", "Đang cài đặt bản cập nhật…", ready_v1})
    EXPECT_TRUE(contains(r.output, shown)) << shown << "\n" << r.output;
  // Not a terminal: plain progress lines.
  EXPECT_TRUE(contains(r.output, "progress 100%")) << r.output;

  // A second pass finds everything current: no download, no install.
  size_t before = settled_log().size();
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  // Zero bundle bytes proves the second pass found every file current and downloaded nothing.
  EXPECT_EQ(bundle_bytes_since(before), 0u);
  EXPECT_FALSE(contains(r.output, "Đang tải")) << r.output;
  EXPECT_FALSE(contains(r.output, "Đang cài đặt")) << r.output;
}

// An update must download only bundles that v2 added: nothing from a v1 bundle, and far less than
// the game's size.
TEST_F(LauncherTest, UpdateFetchesOnlyTheNewChunks) {
  ASSERT_EQ(run().exit_code, 0) << log();
  // The v1 bundle names, taken before v2 is published, so any later name is one that v2 added.
  std::set<std::string> v1_bundles = bundle_names(server.root);

  // The four edits give v2 a changed, an added, a rewritten and a removed file; replace at offset
  // 1 << 20 (1048576) needs world.pak to be at least that long, or std::string::replace throws.
  std::string world = read_text_file(source + "/Data/world.pak");
  world.replace(1 << 20, 100000, sample_bytes("patch", 100000));
  write_source_file("Data/world.pak", world);
  write_source_file("Data/new.bin", sample_bytes("new", 200000));
  write_source_file("Bin64/Game.exe", "MZ game client v2\n");
  fs::remove(source + "/readme.txt");
  release("v2", "v1");
  channel("v2");

  // Total size of the bundles that are new in v2; this caps how many bundle bytes the update may
  // download.
  uint64_t new_bundle_bytes = 0;
  for (const std::string& name : bundle_names(server.root))
    if (!v1_bundles.count(name)) new_bundle_bytes += fs::file_size(server.root + "/bundles/" + name);
  ASSERT_GT(new_bundle_bytes, 0u);

  size_t before = settled_log().size();
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
  EXPECT_TRUE(contains(r.output, "Sẵn sàng vào game. Bản v2")) << r.output;

  std::vector<nginx_log_entry> entries = settled_log();
  uint64_t fetched = 0;
  for (size_t i = before; i < entries.size(); i++) {
    // rfind with position 0 is a prefix test; entries other than bundle requests are skipped.
    if (entries[i].path.rfind("/bundles/", 0) != 0) continue;
    // substr(9) drops the 9-character "/bundles/" prefix, leaving the file name that bundle_names
    // would list.
    EXPECT_EQ(v1_bundles.count(entries[i].path.substr(9)), 0u) << "fetched from a v1 bundle: " << entries[i].path;
    fetched += entries[i].body_bytes;
  }
  EXPECT_GT(fetched, 0u);
  // The bound is at most rather than equal, so a pass that reads only part of a new bundle still
  // passes.
  EXPECT_LE(fetched, new_bundle_bytes);
  // A quarter of world.pak's size is the ceiling that shows the download is a small patch, not a
  // fresh copy.
  EXPECT_LT(fetched, fs::file_size(source + "/Data/world.pak") / 4) << "the update is far smaller than the game";
}

TEST_F(LauncherTest, RepairRestoresACorruptedAndADeletedFile) {
  ASSERT_EQ(run().exit_code, 0) << log();
  // Same size and same last-write time: only a repair, which hashes every file again, sees it.
  std::string world_path = game + "/Data/world.pak";
  // Flipping every bit of byte 12345 keeps the size, and restoring the old timestamp keeps the
  // last-write time, so only a full rehash can notice the change.
  auto stamp = fs::last_write_time(world_path);
  std::string world = read_text_file(world_path);
  world[12345] = (char)~world[12345];
  write_text_file(world_path, world);
  fs::last_write_time(world_path, stamp);
  fs::remove(game + "/Data/sound.pak");

  // --repair is given with --headless, so the repair runs without the window.
  program_result r = run({"--headless", "--repair"});
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}

// Each way of spoiling the channel's signature must fail with exit code 3 after exactly three
// fetches of the channel, installing nothing.
TEST_F(LauncherTest, ChannelSignatureMissingOrWrongFailsAfterThreeAttempts) {
  struct spoil {
    const char* name;
    void (*apply)(const std::string& doc);  // the channel document's path
  };
  // Four spoilings: the signature file removed, one bit of it flipped, the document changed after
  // signing, and a signature of 63 filler characters.
  const spoil cases[] = {
      {"missing", [](const std::string& doc) { fs::remove(doc + ".sig"); }},
      {"one bit flipped",
       [](const std::string& doc) {
         std::string sig = read_text_file(doc + ".sig");
         // XOR with 1 flips the lowest bit of the signature's eleventh byte.
         sig[10] ^= 1;
         write_text_file(doc + ".sig", sig);
       }},
      {"document changed after signing",
       [](const std::string& doc) { write_text_file(doc, read_text_file(doc) + " "); }},
      {"wrong length", [](const std::string& doc) { write_text_file(doc + ".sig", std::string(63, 'x')); }},
  };
  for (const spoil& c : cases) {
    SCOPED_TRACE(c.name);
    // channel("v1") is called before each case, so every case starts from a freshly written
    // channel before it is spoiled.
    channel("v1");
    c.apply(channel_path());
    size_t before = settled_log().size();
    program_result r = run();
    EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(r.output, "Chữ ký của thông tin cập nhật không hợp lệ. Hãy liên hệ ban quản trị."))
        << r.output;
    std::string l = log();
    // Attempts 1 and 2 are logged as retries and none is logged for attempt 3, so the third
    // failure ends the pass instead of retrying.
    EXPECT_TRUE(contains(l, "signature of " + channel_url() + " does not match (attempt 1), fetching again")) << l;
    EXPECT_TRUE(contains(l, "signature of " + channel_url() + " does not match (attempt 2), fetching again")) << l;
    EXPECT_FALSE(contains(l, "(attempt 3)")) << l;
    size_t channel_fetches = 0;
    std::vector<nginx_log_entry> entries = settled_log();
    // Only requests for the channel document made during this case are counted, starting from the
    // log size recorded before the run.
    for (size_t i = before; i < entries.size(); i++) channel_fetches += entries[i].path == "/channels/live.json";
    EXPECT_EQ(channel_fetches, 3u) << "the document is fetched again before each attempt";
    EXPECT_TRUE(tree(game).empty()) << "nothing is installed from an unverified channel";
  }
}

// During maintenance the game is still updated and the pass ends on status 4; when maintenance
// ends, the pass returns to the ready status 3.
TEST_F(LauncherTest, MaintenanceOnAndOff) {
  channel("v1", {"--maintenance", "Bảo trì đến 10 giờ"});
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "status[4]: Bảo trì đến 10 giờ · Đã cập nhật bản v1, vào được ngay khi máy chủ mở lại."))
      << log();
  EXPECT_EQ(tree(game), tree(source)) << "the game is updated during maintenance";

  // An empty maintenance message switches to the generic maintenance text, and --patch replaces
  // the release name "v1" with "2024.10" in the status.
  channel("v1", {"--maintenance", "", "--patch", "2024.10"});
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(
      contains(log(), "status[4]: Máy chủ đang bảo trì · Đã cập nhật bản 2024.10, vào được ngay khi máy chủ mở lại."))
      << log();

  channel("v1");
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), std::string("status[3]: ") + ready_v1)) << log();
}

// The running launcher is 1.1.2: a minimum of 1.1.2 or lower lets the pass go on, while 1.1.3 or
// 2.0 stops it with exit code 3 and names both versions.
TEST_F(LauncherTest, MinimumLauncherVersion) {
  struct row {
    const char* min;
    int exit_code;
  };
  for (const row& c : {row{"1.1.2", 0}, row{"1.1.1", 0}, row{"1.1.3", 3}, row{"2.0", 3}}) {
    SCOPED_TRACE(c.min);
    // The game folder is emptied for each row, so the empty-tree check sees only what that row's
    // pass installed.
    fs::remove_all(game);
    fs::create_directories(game);
    channel("v1", {"--min-launcher", c.min});
    program_result r = run();
    EXPECT_EQ(r.exit_code, c.exit_code) << LAUNCHER_CONTEXT(r);
    if (c.exit_code == 0) continue;
    EXPECT_TRUE(contains(r.output, std::string("Cần launcher phiên bản ") + c.min +
                                       " trở lên (đang dùng 1.1.2). Hãy tải bản mới ở trang chủ."))
        << r.output;
    EXPECT_TRUE(tree(game).empty());
  }
}

// A cached manifest whose signature fails to verify is dropped and downloaded again within the
// same pass, which then succeeds.
TEST_F(LauncherTest, ManifestWithABadSignatureIsDeletedAndFetchedAgain) {
  ASSERT_EQ(run().exit_code, 0) << log();
  std::string local = game + "/.zrq/manifests/v1.manifest";
  std::string sig = read_text_file(local + ".sig");
  // Flipping the lowest bit of the first byte spoils the stored signature without changing its
  // length.
  sig[0] ^= 1;
  write_text_file(local + ".sig", sig);

  // The copy that does not verify is dropped and fetched again in the same pass.
  size_t before = settled_log().size();
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "manifest " + local + ": signature does not match")) << log();
  EXPECT_TRUE(contains(log(), "manifest " + local + ": fetching it again")) << log();
  EXPECT_TRUE(fs::exists(local) && fs::exists(local + ".sig"));
  // The signature file now differs from the spoiled one, showing it was replaced with a downloaded
  // copy.
  EXPECT_NE(read_text_file(local + ".sig"), sig);
  std::vector<nginx_log_entry> entries = settled_log();
  size_t manifest_fetches = 0;
  for (size_t i = before; i < entries.size(); i++) manifest_fetches += entries[i].path == "/manifests/v1.manifest";
  // Exactly one manifest request in that pass: the bad copy is fetched again once, not retried in
  // a loop.
  EXPECT_EQ(manifest_fetches, 1u);

  // A local manifest whose signature file is gone is downloaded again too.
  fs::remove(local + ".sig");
  r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(fs::exists(local + ".sig"));
}

// The first manifest base URL serves a copy that does not verify (or breaks off); the second
// holds the true one: the install goes on from the second, and no refused copy is kept.
TEST_F(LauncherTest, ManifestBaseUrlsFailOverOnBadData) {
  // A second nginx serves the bad copies; the test is skipped when it cannot start, and bad.why
  // gives the reason.
  nginx_server bad;
  if (bad.url.empty()) GTEST_SKIP() << bad.why;
  script_server cut;
  ASSERT_FALSE(cut.url.empty());
  const std::string published = server.root + "/manifests/v1.manifest";
  const std::string doc = read_text_file(published);
  const std::string sig = read_text_file(published + ".sig");
  std::string altered = doc;
  // Flipping one bit in the middle byte keeps the manifest's length but breaks its signature.
  altered[doc.size() / 2] ^= 1;
  std::string wrong_sig = sig;
  wrong_sig[10] ^= 1;
  struct row {
    const char* name;
    std::string doc, sig;
    bool cut_off;        // served by the script server, which breaks the answer off halfway
    std::string expect;  // after "manifest <first URL>: "
  };
  // Three rows serve bytes that fail the signature check from nginx; the last serves true bytes
  // through the script server, which breaks the answer off at half the manifest's size.
  const row cases[] = {
      {"altered bytes", altered, sig, false, "signature does not match"},
      {"a wrong signature", doc, wrong_sig, false, "signature does not match"},
      {"a truncated file", doc.substr(0, doc.size() / 2), sig, false, "signature does not match"},
      {"an answer broken off", doc, sig, true, "could not be downloaded"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::create_directories(game);
    // The host under test becomes the channel's first base URL, with the fixture's good server as
    // the mirror behind it.
    std::string first = bad.url;
    if (c.cut_off) {
      first = cut.url;
      cut.put("/manifests/v1.manifest", c.doc);
      cut.put("/manifests/v1.manifest.sig", c.sig);
      script_reply half;
      half.truncate_to = (int64_t)c.doc.size() / 2;
      cut.set("/manifests/v1.manifest", half);
    } else {
      write_text_file(bad.root + "/manifests/v1.manifest", c.doc);
      write_text_file(bad.root + "/manifests/v1.manifest.sig", c.sig);
    }
    // The channel is published again on each row, so the first base URL always points at that
    // row's bad host.
    publish({"channel", "--secret", key, "--out", server.root, "--release", "v1", "--base-url", first, "--mirror",
             server.url});
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(log(), "manifest " + first + "/manifests/v1.manifest: " + c.expect)) << log();
    EXPECT_EQ(tree(game), tree(source));
    // The kept manifest and signature equal the published originals, so no refused copy from the
    // first host was stored.
    EXPECT_EQ(read_text_file(game + "/.zrq/manifests/v1.manifest"), doc);
    EXPECT_EQ(read_text_file(game + "/.zrq/manifests/v1.manifest.sig"), sig);
  }
}

// A release published again under its name (a new build) reaches an install that holds the
// earlier one: the cached manifest names another build than the channel, so it is fetched again.
TEST_F(LauncherTest, ARepublishedReleaseReachesTheInstall) {
  // Republishing v1 with --force produces build 2; the install still holds build 1, so the pass
  // must notice the mismatch and fetch the manifest again.
  ASSERT_EQ(run().exit_code, 0) << log();
  write_source_file("Data/extra.pak", sample_bytes("extra", 300000));
  write_source_file("readme.txt", "KALDRO sample release, published again\n");
  publish({"release", "--quiet", "--secret", key, "--source", source, "--out", server.root, "--release", "v1",
           "--level", "1", "--force"});
  channel("v1");
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  std::string local = game + "/.zrq/manifests/v1.manifest";
  EXPECT_TRUE(contains(log(), "manifest " + local + ": release v1 build 1, the channel names release v1 build 2"))
      << log();
  EXPECT_EQ(tree(game), tree(source));

  // The next pass keeps the copy it has.
  size_t before = settled_log().size();
  r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  std::vector<nginx_log_entry> entries = settled_log();
  // The pass after that already holds build 2 and makes no request for the manifest.
  for (size_t i = before; i < entries.size(); i++) EXPECT_NE(entries[i].path, "/manifests/v1.manifest");
}

// A manifest signed with a freshly generated key, instead of the one the launcher trusts, stops
// the install with exit code 3 and is not stored.
TEST_F(LauncherTest, ManifestSignedByAnotherKeyIsRefused) {
  std::string other = tmp / "other.key";
  publish({"keygen", "--secret", other});
  sign_file(other, server.root + "/manifests/v1.manifest");
  program_result r = run();
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(r.output, "Dữ liệu phiên bản có chữ ký không hợp lệ.")) << r.output;
  EXPECT_FALSE(fs::exists(game + "/.zrq/manifests/v1.manifest"));
  EXPECT_TRUE(tree(game).empty());
}

// A project-instance.json in the install folder marks a development client: the pass reports ready
// but installs nothing, so no Bin64 folder appears.
TEST_F(LauncherTest, DevelopmentClientIsLeftAlone) {
  write_text_file(game + "/project-instance.json", "{}");
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(r.output, "Client phát triển: không cập nhật. Sẵn sàng vào game. Bản v1")) << r.output;
  EXPECT_TRUE(contains(log(), "dev client detected (project-instance.json): update skipped"));
  EXPECT_FALSE(fs::exists(game + "/Bin64"));
}

// A launcher.json without install_dir ends with exit code 5 on status 7. The channel is still
// fetched first; at(0) throws if the log is empty.
TEST_F(LauncherTest, NoInstallFolder) {
  write_text_file(launcher_dir + "/launcher.json",
                  "{\"channel_url\": \"" + channel_url() + "\", \"pubkey\": \"" + pubkey + "\"}");
  program_result r = run();
  EXPECT_EQ(r.exit_code, 5) << LAUNCHER_CONTEXT(r);
  std::string l = log();
  EXPECT_TRUE(contains(l, "install (none)")) << l;
  EXPECT_TRUE(
      contains(l, "status[7]: Chưa cài game. Bấm Cài đặt để chọn nơi tải game hoặc chỉ tới bản game có sẵn trên máy."))
      << l;
  EXPECT_EQ(settled_log().at(0).path, "/channels/live.json") << "the channel is read first";
}

// A Bin64 folder next to the launcher makes the launcher adopt its own folder as the install
// folder, install into it, and save that choice in launcher.json.
TEST_F(LauncherTest, LauncherInAGameFolderAdoptsIt) {
  fs::create_directories(launcher_dir + "/Bin64");
  write_text_file(launcher_dir + "/launcher.json",
                  "{\"channel_url\": \"" + channel_url() + "\", \"pubkey\": \"" + pubkey + "\"}");
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "install dir adopted: " + launcher_dir)) << log();
  EXPECT_EQ(read_text_file(launcher_dir + "/Bin64/Game.exe"), read_text_file(source + "/Bin64/Game.exe"));
  std::string saved = read_text_file(launcher_dir + "/launcher.json");
  json_node* root = json_parse(saved.data(), saved.size());
  ASSERT_NE(root, nullptr) << saved;
  std::string adopted = json_get_string(root, "install_dir", "");
  json_free(root);
  // Backslashes become forward slashes so a Windows path compares equal to launcher_dir.
  std::replace(adopted.begin(), adopted.end(), '\\', '/');
  EXPECT_EQ(adopted, launcher_dir);
  // The saved file puts install_dir first, then channel_url and pubkey, indented by two spaces and
  // ending in a newline.
  EXPECT_EQ(saved.rfind("{\n  \"install_dir\": \"", 0), 0u) << saved;
  EXPECT_TRUE(contains(saved, "\",\n  \"channel_url\": \"" + channel_url() + "\",\n")) << saved;
  EXPECT_TRUE(contains(saved, ",\n  \"pubkey\": \"" + pubkey + "\"\n}\n")) << saved;
}

TEST_F(LauncherTest, NotEnoughFreeSpace) {
  // The hook reports 1000000 bytes free, about 0.001 GB, which the message rounds to 0.0 GB
  // against the 0.5 GB needed.
  program_result r = run({"--headless"}, {"KALDRO_TEST_FREE_SPACE=1000000"});
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(
      r.output, "Thiếu dung lượng ổ đĩa: cần 0.5 GB, còn trống 0.0 GB. Hãy dọn ổ hoặc đổi thư mục cài (Cài đặt)."))
      << r.output;
  EXPECT_TRUE(tree(game).empty());
}

TEST_F(LauncherTest, DamagedCacheIndexIsReplaced) {
  // A torn record at the end of the index, as a crash while appending leaves it.
  write_text_file(game + "/.zrq/cache/index.bin", std::string("ZRQI") + std::string(17, '\x01'));
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  // The index is damaged, so the whole cache is discarded and the pass still completes the
  // install.
  EXPECT_TRUE(contains(log(), "cache " + game + "/.zrq/cache removed (its index is damaged)")) << log();
  EXPECT_EQ(tree(game), tree(source));
}

// Every normal start truncates the log, but --after-update appends to it, so the earlier start
// line stays and the count becomes 2.
TEST_F(LauncherTest, LogIsStartedAnewUnlessAfterUpdate) {
  ASSERT_EQ(run().exit_code, 0);
  ASSERT_EQ(count_of(log(), "starting (exe in"), 1u);
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(count_of(log(), "starting (exe in"), 1u) << "each start truncates the log";
  ASSERT_EQ(run({"--headless", "--after-update"}).exit_code, 0);
  std::string l = log();
  EXPECT_EQ(count_of(l, "starting (exe in"), 2u) << l;
  // The after-update marker ends the config line, which is terminated with \r\n.
  EXPECT_TRUE(contains(l, "config " + launcher_dir + "/launcher.json) [after self-update]\r\n")) << l;
}

TEST_F(LauncherTest, CachedChunkThatFailsItsCheckIsFetchedAgainNextPass) {
  // The store holds a chunk under its id whose bytes are not that chunk: the plan counts it as
  // cached, the build finds it bad.
  manifest m;
  ASSERT_EQ(manifest_read((server.root + "/manifests/v1.manifest").c_str(), &m), 0);
  chunk_store s;
  ASSERT_EQ(store_open(&s, (game + "/.zrq/cache").c_str()), 0);
  const manifest_chunk& c = m.chunks[0];
  // The filler has the chunk's compressed size, so the store accepts it under the chunk's id even
  // though its content is wrong.
  std::string garbage = sample_bytes("garbage", c.comp);
  ASSERT_EQ(store_add(&s, &c, (const uint8_t*)garbage.data(), c.comp, c.raw), 0);
  store_close(&s);
  // The manifest is freed only after store_add, because c refers into its chunk list.
  manifest_free(&m);

  program_result r = run();
  // The bad chunk fails the install with exit code 3 and the whole cache is removed, so the next
  // pass downloads the chunk again and succeeds.
  EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(r.output, "Cài đặt thất bại (mã 3). Hãy bấm Thử lại.")) << r.output;
  EXPECT_TRUE(contains(log(), "cache " + game + "/.zrq/cache removed (it held data that did not verify)")) << log();
  EXPECT_FALSE(fs::exists(game + "/.zrq/cache"));

  r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}

// A folder where the new release puts a file: with the player's files inside it is kept and named
// on the error screen, by the pass and by a repair alike; an empty one gives way.
TEST_F(LauncherTest, FolderInTheWayOfAReleaseFile) {
  ASSERT_EQ(run().exit_code, 0) << log();
  write_source_file("Data/new.bin", sample_bytes("new", 200000));
  release("v2", "v1");
  channel("v2");
  // A folder holding a save file now stands at the path of the new release file Data/new.bin.
  fs::create_directories(game + "/Data/new.bin/saves");
  write_text_file(game + "/Data/new.bin/saves/player.sav", "progress");

  const std::string named = "Thư mục " + game +
                            "/Data/new.bin nằm đúng chỗ một tệp của game và có dữ liệu bên trong. Hãy chuyển hoặc xóa "
                            "thư mục đó rồi bấm Thử lại.";
  // Both a normal pass and a repair run with --headless; only the second run adds --repair.
  for (const char* action : {"--headless", "--repair"}) {
    SCOPED_TRACE(action);
    std::vector<std::string> args = {"--headless"};
    if (std::string(action) != "--headless") args.push_back(action);
    // Removing the log before each run means the checks below see only that run's lines.
    fs::remove(launcher_dir + "/launcher.log");
    program_result r = run(args);
    EXPECT_EQ(r.exit_code, 3) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(log(), "status[6]: " + named)) << log();
    EXPECT_TRUE(contains(log(), "folder " + game + "/Data/new.bin stands where a release file goes and holds files: kept"))
        << log();
    EXPECT_EQ(read_text_file(game + "/Data/new.bin/saves/player.sav"), "progress");
  }

  // Replacing the folder with an empty one lets the pass remove it and write the release file in
  // its place.
  fs::remove_all(game + "/Data/new.bin");
  fs::create_directories(game + "/Data/new.bin");
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "empty folder " + game + "/Data/new.bin stood where a release file goes: removed")) << log();
  EXPECT_EQ(tree(game), tree(source));
}

// The channel's host cannot be reached by https (this nginx speaks no TLS) and falls back to
// http; the news on that host is not signed and leads the player to its links: it stays on https.
TEST_F(LauncherTest, NewsNeverFallsBackToHttp) {
  std::string https = "https://" + server.url.substr(7);
  write_text_file(server.root + "/news.json", "{\"items\": [{\"title\": \"plain\", \"url\": \"http://x.example\"}]}");
  channel("v1", {"--news", https + "/news.json"});
  // launcher.json names the https channel URL, which fails against this nginx and makes the
  // launcher fall back to http.
  write_text_file(launcher_dir + "/launcher.json", "{\"channel_url\": \"" + https + "/channels/live.json\", \"pubkey\": \"" +
                                                       pubkey + "\", \"install_dir\": \"" + game + "\"}");
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), https + "/channels/live.json failed, " + channel_url() + ": ok, using http from now on"))
      << log();
  EXPECT_FALSE(contains(log(), "news.json failed")) << log();
  // No request for the news file reaches the server at all, so the news was never fetched over
  // plain http.
  for (const nginx_log_entry& e : settled_log()) EXPECT_NE(e.path, "/news.json");
}

// A first host that trickles its bundles (2 bytes a second) ends each attempt at the transfer
// floor (shortened to 1 s through the test hooks) and the install goes on from the second host.
TEST_F(LauncherTest, ATricklingHostEndsItsAttemptsAtTheFloor) {
  script_server trickle;
  ASSERT_FALSE(trickle.url.empty());
  // The trickling host serves the real manifest and its signature, so the pass gets as far as the
  // bundles before the first host fails.
  for (const char* name : {"/manifests/v1.manifest", "/manifests/v1.manifest.sig"})
    trickle.put(name, read_text_file(server.root + name));
  script_reply drip;
  drip.filler = 1 << 20;
  drip.drip_ms = 500;
  // Every bundle request to the trickling host gets the drip reply instead of the file.
  for (const auto& e : fs::directory_iterator(server.root + "/bundles"))
    trickle.set("/bundles/" + e.path().filename().string(), drip);
  publish({"channel", "--secret", key, "--out", server.root, "--release", "v1", "--base-url", trickle.url, "--mirror",
           server.url});
  auto start = std::chrono::steady_clock::now();
  // The hook shortens the transfer floor to 1 s, so each slow attempt ends quickly and the pass
  // moves on to the mirror.
  program_result r = run({"--headless"}, {"KALDRO_TEST_HTTP_FLOOR_SECONDS=1"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "download failed: " + trickle.url + "/bundles/")) << log();
  EXPECT_EQ(tree(game), tree(source));
  // Ending under 60 s shows no attempt stayed open on the slow host.
  EXPECT_LT(seconds, 60.0) << "a trickle no longer holds a range open";
}

// The channel names a new build of the installed release, but the manifest host still serves the
// earlier one (it has not caught up): the signed copy in the work folder is kept and the pass goes
// on, instead of the install being stopped or the copy thrown away.
TEST_F(LauncherTest, AManifestHostThatHasNotCaughtUpKeepsTheInstallGoing) {
  ASSERT_EQ(run().exit_code, 0) << log();
  const std::string published = server.root + "/manifests/v1.manifest";
  // The build 1 manifest and its signature, saved before republishing, are written back to the
  // host afterwards.
  const std::string build1 = read_text_file(published), build1_sig = read_text_file(published + ".sig");
  write_source_file("readme.txt", "KALDRO sample release, build 2\n");
  publish({"release", "--quiet", "--secret", key, "--source", source, "--out", server.root, "--release", "v1",
           "--level", "1", "--force"});
  channel("v1");
  // Restoring build 1 on the host means the channel names build 2 while the only host serves build
  // 1.
  write_text_file(published, build1);
  write_text_file(published + ".sig", build1_sig);
  program_result r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "manifest: no base URL serves build 2 of v1; keeping the signed build in the work folder"))
      << log();
  // The work folder still holds build 1, and the pass ends on the ready status.
  EXPECT_EQ(read_text_file(game + "/.zrq/manifests/v1.manifest"), build1);
  EXPECT_TRUE(contains(log(), std::string("status[3]: ") + ready_v1)) << log();
}
