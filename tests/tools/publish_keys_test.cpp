/*
 * Tests the publisher's signing keys end to end. key_save writes a key as one line of hex, and
 * key_load reads it back and refuses damaged or missing files. key_pub_hex and key_parse_pub turn
 * the public key into hex and back. key_write_signature writes a 64-byte signature that the
 * launcher's verify_signature accepts only for the exact message and the matching public key.
 * Saving over an existing file needs the force flag.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "publish/keys.h"
#include "publish_fixture.h"
#include "release/channel.h"
#include "support/temp_dir.h"

TEST(PublishKeys, SavedKeyLoadsBackAndSignsForTheLauncher) {
  temp_dir t;
  publish_key k = pub_key();
  std::string err;
  ASSERT_EQ(key_save((t / "k.key").c_str(), &k, false, &err), 0) << err;
  std::string text = pub_read_file(t / "k.key");
  // 129 bytes are 128 hex digits and the closing newline, that is 64 bytes of key.
  ASSERT_EQ(text.size(), 129u);
  EXPECT_EQ(text.back(), '\n');
  // find_first_not_of stops at the newline, so position 128 shows that every character before it
  // is a lowercase hex digit.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 128u);

  publish_key back;
  ASSERT_EQ(key_load((t / "k.key").c_str(), &back, &err), 0) << err;
  EXPECT_EQ(memcmp(back.pub, k.pub, 32), 0);
  std::string hex = key_pub_hex(k.pub);
  uint8_t parsed[32];
  // The round trip through hex must give back the same 32 bytes.
  ASSERT_TRUE(key_parse_pub(hex.c_str(), parsed));
  EXPECT_EQ(memcmp(parsed, k.pub, 32), 0);

  const std::string msg = "ZRQM any bytes at all";
  // The signature goes to a file of its own, which then holds exactly the 64 raw signature bytes.
  ASSERT_TRUE(key_write_signature(&back, msg.data(), msg.size(), (t / "m.sig").c_str()));
  std::string sig = pub_read_file(t / "m.sig");
  ASSERT_EQ(sig.size(), 64u);
  auto verifies = [&](const std::string& m, const uint8_t* pub) {
    return verify_signature(reinterpret_cast<const uint8_t*>(m.data()), m.size(),
                            reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), pub);
  };
  EXPECT_TRUE(verifies(msg, k.pub));
  // A single appended newline must already make verification fail.
  EXPECT_FALSE(verifies(msg + "\n", k.pub));
  publish_key other = pub_key();
  EXPECT_FALSE(verifies(msg, other.pub));
}

TEST(PublishKeys, ExistingKeyIsReplacedOnlyWithForce) {
  temp_dir t;
  publish_key a = pub_key(), b = pub_key();
  std::string err;
  ASSERT_EQ(key_save((t / "k.key").c_str(), &a, false, &err), 0);
  std::string first = pub_read_file(t / "k.key");
  // Result 1 means refused; err must name the cause, and the first key's bytes must survive
  // untouched.
  EXPECT_EQ(key_save((t / "k.key").c_str(), &b, false, &err), 1);
  EXPECT_NE(err.find("exists"), std::string::npos) << err;
  EXPECT_EQ(pub_read_file(t / "k.key"), first);
  ASSERT_EQ(key_save((t / "k.key").c_str(), &b, true, &err), 0) << err;
  publish_key back;
  ASSERT_EQ(key_load((t / "k.key").c_str(), &back, &err), 0);
  EXPECT_EQ(memcmp(back.pub, b.pub, 32), 0);
}

TEST(PublishKeys, DamagedKeyFilesAreRefused) {
  temp_dir t;
  publish_key k = pub_key();
  std::string err;
  ASSERT_EQ(key_save((t / "k.key").c_str(), &k, false, &err), 0);
  std::string good = pub_read_file(t / "k.key");
  std::string flipped_pub = good;
  flipped_pub[100] = flipped_pub[100] == '0' ? '1' : '0';   // inside the public half
  // The cases are an empty file, one digit short but still ending in a newline, a non-hex first
  // character, a file that is still 128 hex digits but has one public digit changed, and two keys
  // back to back. So loading checks the public half rather than only parsing it.
  const std::string cases[] = {"", good.substr(0, 127) + "\n", "z" + good.substr(1), flipped_pub, good + good};
  for (const std::string& c : cases) {
    pub_write_file(t / "bad.key", c);
    publish_key back;
    EXPECT_EQ(key_load((t / "bad.key").c_str(), &back, &err), 1) << c;
  }
  publish_key back;
  // A path that does not exist is refused the same way, with 1.
  EXPECT_EQ(key_load((t / "missing.key").c_str(), &back, &err), 1);
  uint8_t pub[32];
  // 63 digits are one short of the 64 a 32-byte key needs; the next case has the right length but
  // a non-hex last character.
  EXPECT_FALSE(key_parse_pub(std::string(63, 'a').c_str(), pub));
  EXPECT_FALSE(key_parse_pub((std::string(63, 'a') + "g").c_str(), pub));
}
