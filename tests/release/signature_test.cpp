/*
 * Checks verify_signature against freshly generated Ed25519 key pairs, and checks version_compare
 * against a table of version strings. signed_doc signs a fixed document once in its constructor.
 * Each test then alters the document, the signature or the key and expects rejection, or verifies
 * from several threads at once.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

#include "release/channel.h"

namespace {

// Each instance generates a new key pair, so two instances never share keys; the second instance
// in the first test serves only as a foreign public key.
struct signed_doc {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  uint8_t sk[crypto_sign_SECRETKEYBYTES];
  std::string doc = R"({"current": {"client": "2024.11.05-r3"}})";
  std::vector<uint8_t> sig = std::vector<uint8_t>(crypto_sign_BYTES);
  signed_doc() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    crypto_sign_detached(sig.data(), nullptr, (const uint8_t*)doc.data(), doc.size(), sk);
  }
  bool verify(const std::string& d, const std::vector<uint8_t>& s) const {
    return verify_signature((const uint8_t*)d.data(), d.size(), s.data(), s.size(), pk);
  }
};

TEST(Signature, ValidAndEveryAlteration) {
  signed_doc s;
  EXPECT_TRUE(s.verify(s.doc, s.sig));

  // Alters the signed text in three ways, each of which must fail: one flipped bit, one appended
  // byte and one removed first byte.
  std::string changed = s.doc;
  changed[10] ^= 1;
  EXPECT_FALSE(s.verify(changed, s.sig));
  EXPECT_FALSE(s.verify(s.doc + "\n", s.sig));
  EXPECT_FALSE(s.verify(s.doc.substr(1), s.sig));

  // Flips the top bit of the last of the 64 signature bytes. The following lines try signatures
  // one byte short, one byte long and empty, so only the exact length may pass.
  std::vector<uint8_t> bad = s.sig;
  bad[63] ^= 0x80;
  EXPECT_FALSE(s.verify(s.doc, bad));
  std::vector<uint8_t> short_sig(s.sig.begin(), s.sig.end() - 1);
  EXPECT_FALSE(s.verify(s.doc, short_sig));
  std::vector<uint8_t> long_sig = s.sig;
  long_sig.push_back(0);
  EXPECT_FALSE(s.verify(s.doc, long_sig));
  EXPECT_FALSE(s.verify(s.doc, {}));

  signed_doc other;
  // Passes the length 64 directly, so the public key is the only thing that differs from a valid
  // call.
  EXPECT_FALSE(verify_signature((const uint8_t*)s.doc.data(), s.doc.size(), s.sig.data(), 64, other.pk));
}

TEST(Signature, ConcurrentFirstUse) {
  signed_doc s;
  std::vector<std::thread> threads;
  std::vector<int> results(8, 0);
  // Each thread writes only its own element, so the results need no locking, and all eight must
  // report success.
  for (int i = 0; i < 8; i++) threads.emplace_back([&, i] { results[i] = s.verify(s.doc, s.sig); });
  for (std::thread& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
}

struct version_case {
  const char* a;
  const char* b;
  int expected;
};

TEST(VersionCompare, Table) {
  const version_case cases[] = {
      {"1.1.2", "1.1.2", 0},
      {"1.1.10", "1.1.9", 1},
      {"0.0.0", "1.1.2", -1},
      {"1.2", "1.2.0", 0},
      {"1.2", "1", 1},
      {"1.10", "1.9", 1},
      {"", "", 0},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"2", "10", -1},
      {" 1.2", "1.2", 0},      // strtol skips leading white space
      {"1.-1", "1.0", -1},     // and takes a sign
      {"1..2", "1.0.2", 0},    // an empty component reads as 0
      {"1.2a", "1.2", 0},      // a non-digit reads as a component 0 and is skipped
      {"1.2b3", "1.2.0.3", 0},
      {"1.2b3", "1.2.3", -1},
      {"1.2.3-beta", "1.2.3", 0},
      {"v1.2", "0.1.2", 0},
      {"abc", "", 0},
      {"1.x.2", "1.0.3", -1},
      {"99999999999999999999999", "1", 1},   // saturates instead of overflowing
      {"1.1.2", nullptr, 1},                  // a missing version counts as ""
  };
  for (const version_case& c : cases) {
    // Each case runs in both directions, so the comparison must be antisymmetric. A null b prints
    // as (null) because streaming a null char pointer is undefined.
    EXPECT_EQ(version_compare(c.a, c.b), c.expected) << c.a << " vs " << (c.b ? c.b : "(null)");
    EXPECT_EQ(version_compare(c.b, c.a), -c.expected) << c.a << " vs " << (c.b ? c.b : "(null)");
  }
}

}  // namespace
