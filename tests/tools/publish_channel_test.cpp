/*
 * Tests the channel publisher. A fixture publishes one signed release; each test then writes a
 * channel document for it and checks the result, either by parsing the document the way the
 * launcher does or by the exit code and report of a refusal. Parsed documents are freed by a small
 * RAII holder, and the refusal tests also check that no channels folder was created.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kit/buf.h"
#include "kit/mem.h"
#include "publish/channel_doc.h"
#include "publish_fixture.h"
#include "release/channel.h"
#include "release/hash.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Publishes release "2024.07" (build 42, marker "summer") from one 50000-byte random file under
// t/out, signed with k, before each test body runs.
struct published {
  temp_dir t;
  publish_key k = pub_key();
  published() {
    pub_write_file(t / "game/Bin64/Game.exe", pub_random_bytes(50000, 3));
    release_options o = pub_release_options(t / "game", t / "out", "2024.07");
    o.build = 42;
    o.marker = "summer";
    pub_publish(o, k);
  }
  channel_options options() const {
    channel_options o;
    o.out = t / "out";
    o.release_id = "2024.07";
    // The trailing slash is not doubled when joined: the tests expect ".../kaldro/manifests".
    o.base_url = "https://cdn.example.com/kaldro/";
    return o;
  }
};

// Holds channel_parse's result in rc and frees c in the destructor, whatever rc was.
struct parsed_channel {
  channel_info c{};
  int rc;
  explicit parsed_channel(const std::string& doc)
      : rc(channel_parse(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), &c)) {}
  ~parsed_channel() { channel_free(&c); }
};

// Copies a string_list into a vector so EXPECT_EQ can compare and print it.
std::vector<std::string> items(const string_list& l) {
  return std::vector<std::string>(l.items, l.items + l.count);
}

}  // namespace

TEST(PublishChannel, DocumentParsesAsTheLauncherReadsItAndIsSigned) {
  published p;
  pub_write_file(p.t / "KALDRO_Launcher.exe", "MZ launcher bytes");
  channel_options o = p.options();
  o.mirrors = {"http://mirror.example.org/k"};
  o.channel = "test";
  o.patch = "Bản cập nhật \"Hè\"\nmới";
  o.maintenance = "Bảo trì đến 10:00";
  o.min_launcher = "1.1.0";
  o.news = "https://example.com/news.json";
  o.home = "https://example.com/";
  o.register_ = "https://example.com/register";
  o.launcher_version = "1.1.3";
  o.launcher_file = p.t / "KALDRO_Launcher.exe";
  o.launcher_url = "https://cdn.example.com/KALDRO_Launcher.exe";
  o.issued = 1720000000;
  std::string path;
  publish_report r;
  // Prints the first problem on failure; with no name set the document goes to channels/live.json.
  ASSERT_EQ(channel_publish(&o, &p.k, &path, &r), 0) << (r.problems.empty() ? "" : r.problems[0]);
  EXPECT_EQ(path, p.t / "out/channels/live.json");

  std::string doc = pub_read_file(path), sig = pub_read_file(path + ".sig");
  EXPECT_TRUE(verify_signature(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(),
                               reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), p.k.pub));
  parsed_channel pc(doc);
  ASSERT_EQ(pc.rc, 0) << doc;
  const channel_info& c = pc.c;
  EXPECT_STREQ(c.current.client, "2024.07");
  EXPECT_EQ(c.current.build, 42);
  EXPECT_STREQ(c.current.marker, "summer");
  EXPECT_STREQ(c.channel, "test");
  EXPECT_STREQ(c.patch, "Bản cập nhật \"Hè\"\nmới");
  EXPECT_TRUE(c.maintenance.on);
  EXPECT_STREQ(c.maintenance.message, "Bảo trì đến 10:00");
  EXPECT_STREQ(c.min_launcher, "1.1.0");
  // The base URL comes first, then each mirror, each with "/manifests" (and below "/bundles")
  // appended.
  EXPECT_EQ(items(c.manifests), (std::vector<std::string>{"https://cdn.example.com/kaldro/manifests", "http://mirror.example.org/k/manifests"}));
  EXPECT_EQ(items(c.bundles), (std::vector<std::string>{"https://cdn.example.com/kaldro/bundles", "http://mirror.example.org/k/bundles"}));
  EXPECT_STREQ(c.news, "https://example.com/news.json");
  EXPECT_STREQ(c.links.home, "https://example.com/");
  EXPECT_STREQ(c.links.register_, "https://example.com/register");
  EXPECT_EQ(c.issued, 1720000000u);
  EXPECT_STREQ(c.launcher.version, "1.1.3");
  EXPECT_STREQ(c.launcher.url, "https://cdn.example.com/KALDRO_Launcher.exe");
  // 17 is the length of "MZ launcher bytes"; the hash is compared as lowercase-independent hex
  // from hex_encode.
  EXPECT_EQ(c.launcher.size, 17u);
  uint8_t h[32];
  char hex[65];
  hash32_bytes("MZ launcher bytes", 17, h);
  hex_encode(h, 32, hex);
  EXPECT_STREQ(c.launcher.blake3, hex);
  // No staging folder may survive a successful publish.
  EXPECT_FALSE(pub_stage_left(p.t.path));
}

TEST(PublishChannel, KeysWithoutAnOptionAreLeftOut) {
  published p;
  channel_options o = p.options();
  o.name = "beta";
  std::string path;
  publish_report r;
  ASSERT_EQ(channel_publish(&o, &p.k, &path, &r), 0);
  std::string doc = pub_read_file(p.t / "out/channels/beta.json");
  // Options left unset must not appear as keys at all, not even as empty values.
  for (const char* key : {"\"maintenance\"", "\"min_launcher\"", "\"patch\"", "\"launcher\"", "\"links\"", "\"news\"", "\"channel\""})
    EXPECT_EQ(doc.find(key), std::string::npos) << key;
  parsed_channel pc(doc);
  ASSERT_EQ(pc.rc, 0);
  EXPECT_FALSE(pc.c.maintenance.on);
  // A document without min_launcher parses with "0.0.0" as its minimum.
  EXPECT_STREQ(pc.c.min_launcher, "0.0.0");
  EXPECT_EQ(pc.c.launcher.version, nullptr);
}

// Each refusal returns 1; the wrong-key case must name the .sig that failed to verify, and
// removing every bundle must be reported as "bundle missing".
TEST(PublishChannel, ReleaseMustBePublishedWholeAndSignedByTheSameKey) {
  published p;
  std::string path;
  {
    channel_options o = p.options();
    o.release_id = "2024.08";   // never published
    publish_report r;
    EXPECT_EQ(channel_publish(&o, &p.k, &path, &r), 1);
  }
  {
    publish_key other = pub_key();
    channel_options o = p.options();
    publish_report r;
    EXPECT_EQ(channel_publish(&o, &other, &path, &r), 1);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_NE(r.problems[0].find(".sig"), std::string::npos) << r.problems[0];
  }
  {
    for (const std::string& n : pub_list(p.t / "out/bundles")) fs::remove(p.t / ("out/bundles/" + n));
    channel_options o = p.options();
    publish_report r;
    EXPECT_EQ(channel_publish(&o, &p.k, &path, &r), 1);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_NE(r.problems[0].find("bundle missing"), std::string::npos) << r.problems[0];
  }
  // None of the three refusals may create the channels folder.
  EXPECT_FALSE(fs::exists(p.t / "out/channels"));
}

TEST(PublishChannel, UrlsAndVersionsPlayersCannotUseAreRefused) {
  published p;
  // Refused bases: an uppercase scheme, a scheme other than http(s), no host, no scheme, a space,
  // and a local path.
  const char* bad_bases[] = {"HTTPS://cdn.example.com", "ftp://cdn.example.com", "https://", "cdn.example.com",
                             "https://cdn.example.com/a b", "/srv/www"};
  for (const char* b : bad_bases) {
    channel_options o = p.options();
    o.base_url = b;
    std::string path;
    publish_report r;
    EXPECT_EQ(channel_publish(&o, &p.k, &path, &r), 1) << b;
  }
  channel_options o = p.options();
  o.min_launcher = "1.2-beta";
  std::string path;
  publish_report r;
  EXPECT_EQ(channel_publish(&o, &p.k, &path, &r), 1);
  o = p.options();
  // A launcher version alone is refused; it needs launcher_file and launcher_url as well.
  o.launcher_version = "1.2.0";   // without the file and URL
  EXPECT_EQ(channel_publish(&o, &p.k, &path, &r), 1);
  o = p.options();
  // A name that leaves the channels folder is refused.
  o.name = "../live";
  EXPECT_EQ(channel_publish(&o, &p.k, &path, &r), 1);
  EXPECT_FALSE(fs::exists(p.t / "out/channels"));
}
