/*
 * Handles the publisher's Ed25519 key pair through libsodium. It generates a pair, writes the
 * 64-byte secret key as hex text, and reads that text back. On load it rebuilds the pair from the
 * seed and compares, so a corrupted public half is rejected. It also makes detached signatures,
 * either returned or written to a file. Every temporary copy of secret material is zeroed after
 * use.
 */
#include "publish/keys.h"

#include <sodium.h>

#include <cstring>

#include "kit/buf.h"
#include "kit/file.h"
#include "kit/mem.h"

void key_generate(publish_key* k) {
  crypto_sign_keypair(k->pub, k->secret);
}

int key_save(const char* path, const publish_key* k, bool force, std::string* err) {
  // Holds 128 hex digits, a line feed and a terminator; only the first 129 bytes are written.
  char text[130];
  hex_encode(k->secret, 64, text);
  text[128] = '\n';
  text[129] = 0;
  int rc = secret_file_write(path, text, 129, force);
  // The hex copy is wiped before the result is examined, so no return path leaves it on the stack.
  sodium_memzero(text, sizeof text);
  // A result of 1 means the file exists and force was false; any other nonzero result is a write
  // failure.
  if (rc == 1) {
    *err = std::string(path) + ": exists; not overwritten (use --force to replace it)";
    return 1;
  }
  if (rc != 0) {
    *err = std::string(path) + ": cannot write the secret key";
    return 1;
  }
  return 0;
}

int key_load(const char* path, publish_key* k, std::string* err) {
  byte_buf b{};
  if (!read_whole_file(path, &b)) {
    *err = std::string(path) + ": cannot read the secret key file";
    return 1;
  }
  uint64_t n = b.len;
  while (n > 0 && (b.data[n - 1] == '\n' || b.data[n - 1] == '\r' || b.data[n - 1] == ' ')) n--;
  bool ok = n == 128;
  if (ok) {
    b.data[n] = 0;
    ok = hex_decode(reinterpret_cast<const char*>(b.data), k->secret, 64);
  }
  // The whole buffer is wiped, including the trimmed tail, before it is freed.
  sodium_memzero(b.data, b.len);
  buf_free(&b);
  if (!ok) {
    *err = std::string(path) + ": not a secret key file (expected 128 hex digits)";
    return 1;
  }
  // Rebuild the pair from the seed: a damaged public half would make every signature useless.
  uint8_t seed[32], pub[32], secret[64];
  crypto_sign_ed25519_sk_to_seed(seed, k->secret);
  crypto_sign_seed_keypair(pub, secret, seed);
  // libsodium's secret key is the seed followed by the public key, so comparing all 64 bytes
  // checks the stored public half against the one derived from the seed.
  bool same = memcmp(secret, k->secret, 64) == 0;
  memcpy(k->pub, pub, 32);
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(secret, sizeof secret);
  if (!same) {
    *err = std::string(path) + ": damaged secret key (its public half does not match its seed)";
    return 1;
  }
  return 0;
}

std::string key_pub_hex(const uint8_t pub[32]) {
  char text[65];
  hex_encode(pub, 32, text);
  return text;
}

bool key_parse_pub(const char* hex, uint8_t pub[32]) {
  // The length is checked first, so any string other than exactly 64 characters is refused before
  // decoding.
  return strlen(hex) == 64 && hex_decode(hex, pub, 32);
}

void key_sign(const publish_key* k, const void* msg, uint64_t len, uint8_t sig[64]) {
  crypto_sign_detached(sig, nullptr, static_cast<const unsigned char*>(msg), len, k->secret);
}

bool key_write_signature(const publish_key* k, const void* msg, uint64_t len, const char* path) {
  uint8_t sig[64];
  key_sign(k, msg, len, sig);
  // The signature is written atomically, so a failed write never leaves a partial signature at
  // path.
  return write_file_atomic(path, sig, 64);
}
