/*
 * Tests channel_parse, which reads a JSON channel document into a channel_info, and channel_free,
 * which releases it and leaves the struct all zeros so that a second free does nothing. The parse
 * returns 0 on success and 2 on an unusable document, and a 2 leaves the struct zeroed. On
 * success, missing or wrongly typed members fall back to defaults: null for most strings, fixed
 * strings for patch, marker, min_launcher and intro_video, and zero for numbers. Numbers truncate
 * toward zero and clamp to their field's range. A fuzz test flips bits in a valid document and
 * truncates it to check that only those two outcomes occur.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "release/channel.h"

namespace {

// Passes the string's bytes and its size; the tests below expect 0 for parsed and 2 for unusable.
int parse(const std::string& text, channel_info* c) { return channel_parse((const uint8_t*)text.data(), text.size(), c); }

// Compares the struct byte for byte with an all-zero one; this is how the tests check that a
// failed parse or channel_free left no pointer or count behind.
bool is_zeroed(const channel_info& c) {
  channel_info zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&c, &zero, sizeof c) == 0;
}

TEST(Channel, FullDocument) {
  const std::string doc = R"({
    "product": "KALDRO", "project": "solmera", "channel": "vi", "patch": "Bản 3.2",
    "current": {"client": "2024.11.05-r3", "server": "s3", "marker": "m", "build": 41.9},
    "next": {"client": "2024.12.01-r1"},
    "maintenance": {"on": true, "message": "Bảo trì"},
    "min_launcher": "1.1.0",
    "manifests": ["https://a/m", 5, "https://b/m"],
    "bundles": ["https://a/b"],
    "status": "ok", "news": "https://a/news.json",
    "links": {"home": "https://home", "register": "https://reg", "launcher": "https://dl"},
    "issued": 1730800000,
    "intro_video": "2025Q1.mp4",
    "launcher": {"version": "1.1.3", "url": "https://a/l.exe", "blake3": "ab", "size": 123.7}
  })";
  channel_info c;
  ASSERT_EQ(parse(doc, &c), 0);
  EXPECT_STREQ(c.product, "KALDRO");
  EXPECT_STREQ(c.project, "solmera");
  EXPECT_STREQ(c.channel, "vi");
  EXPECT_STREQ(c.patch, "Bản 3.2");
  EXPECT_STREQ(c.current.client, "2024.11.05-r3");
  EXPECT_STREQ(c.current.server, "s3");
  EXPECT_STREQ(c.current.marker, "m");
  // The value 41.9 truncates to 41.
  EXPECT_EQ(c.current.build, 41);
  EXPECT_STREQ(c.next.client, "2024.12.01-r1");
  EXPECT_TRUE(c.maintenance.on);
  EXPECT_STREQ(c.maintenance.message, "Bảo trì");
  EXPECT_STREQ(c.min_launcher, "1.1.0");
  // The number 5 among the manifests is skipped rather than failing the parse, so two of the three
  // items remain, in order.
  ASSERT_EQ(c.manifests.count, 2u);
  EXPECT_STREQ(c.manifests.items[0], "https://a/m");
  EXPECT_STREQ(c.manifests.items[1], "https://b/m");
  ASSERT_EQ(c.bundles.count, 1u);
  EXPECT_STREQ(c.status, "ok");
  EXPECT_STREQ(c.news, "https://a/news.json");
  EXPECT_STREQ(c.links.home, "https://home");
  EXPECT_STREQ(c.links.register_, "https://reg");
  EXPECT_STREQ(c.links.launcher, "https://dl");
  EXPECT_EQ(c.issued, 1730800000u);
  EXPECT_STREQ(c.intro_video, "2025Q1.mp4");
  EXPECT_STREQ(c.launcher.version, "1.1.3");
  EXPECT_STREQ(c.launcher.url, "https://a/l.exe");
  EXPECT_STREQ(c.launcher.blake3, "ab");
  // The size 123.7 truncates to 123.
  EXPECT_EQ(c.launcher.size, 123u);
  channel_free(&c);
  // channel_free zeroes every field, which makes the second free that follows harmless.
  EXPECT_TRUE(is_zeroed(c));
  channel_free(&c);
}

TEST(Channel, DefaultsForAMinimalDocument) {
  channel_info c;
  // current.client as a string is the one member a document must have; everything else takes its
  // default.
  ASSERT_EQ(parse(R"({"current": {"client": "r1"}})", &c), 0);
  EXPECT_EQ(c.product, nullptr);
  EXPECT_EQ(c.channel, nullptr);
  // patch and marker default to an empty string rather than null, while product, channel and
  // server stay null.
  EXPECT_STREQ(c.patch, "");
  EXPECT_STREQ(c.current.marker, "");
  EXPECT_EQ(c.current.server, nullptr);
  EXPECT_EQ(c.current.build, 0);
  EXPECT_EQ(c.next.client, nullptr);
  EXPECT_FALSE(c.maintenance.on);
  EXPECT_EQ(c.maintenance.message, nullptr);
  EXPECT_STREQ(c.min_launcher, "0.0.0");
  EXPECT_EQ(c.manifests.count + c.bundles.count, 0u);
  EXPECT_EQ(c.issued, 0u);
  EXPECT_STREQ(c.intro_video, "2024Q3.mp4");
  EXPECT_EQ(c.launcher.version, nullptr);
  EXPECT_EQ(c.launcher.size, 0u);
  channel_free(&c);
}

TEST(Channel, UnusableDocuments) {
  // Each row must give 2. They cover empty or non-JSON text, a top level that is not an object, a
  // current that is not an object, a current.client that is missing, a number or null, and input
  // cut short.
  const char* docs[] = {
      "",
      "not json",
      "[1, 2]",
      "\"text\"",
      "{}",
      R"({"current": {"client": 5}})",
      R"({"current": "r1"})",
      R"({"client": "r1"})",
      R"({"current": {"client": "r1"})",   // cut short
      R"({"current": {"client": null}})",
  };
  for (const char* d : docs) {
    channel_info c;
    EXPECT_EQ(parse(d, &c), 2) << d;
    EXPECT_TRUE(is_zeroed(c)) << d;
    channel_free(&c);
  }
}

struct maintenance_case {
  const char* value;
  bool on;
  const char* message;
};

TEST(Channel, MaintenanceForms) {
  // maintenance may be a bare boolean or an object; inside the object a wrongly typed on or
  // message is ignored on its own, and any other form leaves on false and message null.
  const maintenance_case cases[] = {
      {"true", true, nullptr},
      {"false", false, nullptr},
      {R"({"on": true})", true, nullptr},
      {R"({"on": true, "message": "m"})", true, "m"},
      {R"({"message": "m"})", false, "m"},
      {R"({"on": "yes", "message": 3})", false, nullptr},
      {R"("on")", false, nullptr},
      {"1", false, nullptr},
  };
  for (const maintenance_case& mc : cases) {
    channel_info c;
    // Splices the case value into the smallest valid document as its maintenance member.
    std::string doc = std::string(R"({"current": {"client": "r"}, "maintenance": )") + mc.value + "}";
    ASSERT_EQ(parse(doc, &c), 0) << doc;
    EXPECT_EQ(c.maintenance.on, mc.on) << doc;
    if (mc.message) {
      EXPECT_STREQ(c.maintenance.message, mc.message) << doc;
    } else {
      EXPECT_EQ(c.maintenance.message, nullptr) << doc;
    }
    channel_free(&c);
  }
}

TEST(Channel, TypeRules) {
  channel_info c;
  // Wrong types fall back to defaults; the first member of a name decides; a string launcher
  // leaves all four launcher fields unset; nested keys need an object parent.
  ASSERT_EQ(parse(R"({"current": {"client": "first", "build": "41"}, "current": {"client": "second"},
                     "patch": 5, "min_launcher": [], "intro_video": null, "issued": "7",
                     "launcher": "1.2.3", "links": ["home"], "next": "n", "manifests": "x",
                     "bundles": [null, "b", {"x": 1}], "unknown": {"a": 1}})",
                  &c),
            0);
  // With two current members, the first one decides, so client is "first"; its build "41" is a
  // string and therefore defaults to 0.
  EXPECT_STREQ(c.current.client, "first");
  EXPECT_EQ(c.current.build, 0);
  EXPECT_STREQ(c.patch, "");
  EXPECT_STREQ(c.min_launcher, "0.0.0");
  EXPECT_STREQ(c.intro_video, "2024Q3.mp4");
  EXPECT_EQ(c.issued, 0u);
  EXPECT_EQ(c.launcher.version, nullptr);
  EXPECT_EQ(c.launcher.url, nullptr);
  EXPECT_EQ(c.launcher.blake3, nullptr);
  EXPECT_EQ(c.launcher.size, 0u);
  EXPECT_EQ(c.links.home, nullptr);
  EXPECT_EQ(c.next.client, nullptr);
  EXPECT_EQ(c.manifests.count, 0u);
  // Only string items of bundles are kept; the null and the object are dropped.
  ASSERT_EQ(c.bundles.count, 1u);
  EXPECT_STREQ(c.bundles.items[0], "b");
  channel_free(&c);
}

struct number_case {
  const char* build;
  int32_t build_value;
  const char* size;
  uint64_t size_value;
};

TEST(Channel, NumbersTruncateTowardZeroAndClamp) {
  // Out-of-range values clamp to the nearest end of the target's range instead of converting
  // with undefined behaviour.
  const number_case cases[] = {
      {"41.9", 41, "123.7", 123},
      {"-41.9", -41, "-5", 0},
      {"1e300", INT32_MAX, "1e300", UINT64_MAX},
      {"-1e300", INT32_MIN, "-1e300", 0},
      {"2147483647.5", INT32_MAX, "18446744073709549568", 18446744073709549568ull},
      {"-2147483648.9", INT32_MIN, "0.999", 0},
      {"1e999", INT32_MAX, "1e999", UINT64_MAX},
  };
  for (const number_case& nc : cases) {
    channel_info c;
    // The same size text feeds both launcher.size and issued, so both unsigned 64-bit fields must
    // follow the same clamping.
    std::string doc = std::string(R"({"current": {"client": "r", "build": )") + nc.build +
                      R"(}, "launcher": {"size": )" + nc.size + R"(}, "issued": )" + nc.size + "}";
    ASSERT_EQ(parse(doc, &c), 0) << doc;
    EXPECT_EQ(c.current.build, nc.build_value) << doc;
    EXPECT_EQ(c.launcher.size, nc.size_value) << doc;
    EXPECT_EQ(c.issued, nc.size_value) << doc;
    channel_free(&c);
  }
}

}  // namespace

namespace {

// Each round flips 1 to 3 random bits in a valid document. A result of 0 must still carry the
// required and defaulted strings; a result of 2 must leave the struct zeroed.
TEST(ChannelFuzz, AlteredDocumentsEndInZeroOrTwo) {
  const std::string doc = R"({"current": {"client": "r1", "build": 3}, "maintenance": {"on": false},
    "manifests": ["https://a/m"], "launcher": {"version": "1.2.3", "size": 10}, "issued": 5})";
  uint64_t x = 99;
  // xorshift64 with shifts 13, 7 and 17; the fixed nonzero seed makes every run flip the same
  // bits, so a failure reproduces.
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int iter = 0; iter < 3000; iter++) {
    std::string d = doc;
    int edits = 1 + (int)(next() % 3);
    // Each edit XORs one randomly chosen bit of one randomly chosen character.
    for (int k = 0; k < edits; k++) d[next() % d.size()] ^= (char)(1u << (next() % 8));
    channel_info c;
    int rc = parse(d, &c);
    ASSERT_TRUE(rc == 0 || rc == 2) << rc;
    if (rc == 0) {
      ASSERT_NE(c.current.client, nullptr);
      ASSERT_NE(c.patch, nullptr);
      ASSERT_NE(c.min_launcher, nullptr);
      ASSERT_NE(c.intro_video, nullptr);
      ASSERT_NE(c.current.marker, nullptr);
    } else {
      ASSERT_TRUE(is_zeroed(c));
    }
    channel_free(&c);
  }
  // Every strict prefix of the document, the empty one included, is truncated JSON and must be
  // rejected.
  for (size_t n = 0; n < doc.size(); n++) {
    channel_info c;
    ASSERT_EQ(parse(doc.substr(0, n), &c), 2) << n;
  }
}

}  // namespace
