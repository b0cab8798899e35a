// The publisher's Ed25519 key: generation, the secret key file, detached signatures.
//
// Secret key file: the 64-byte libsodium secret key (32-byte seed followed by the 32-byte public
// key) as 128 lower-case hex digits and one line feed. Created with mode 0600 on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct publish_key {
  uint8_t secret[64];
  uint8_t pub[32];
};

// A fresh random key pair.
void key_generate(publish_key* k);
// 0 written; 1 refused or failed (err says why). An existing file is replaced only with force.
int key_save(const char* path, const publish_key* k, bool force, std::string* err);
// 0 loaded; 1 missing, unreadable or malformed (err says why). The public half is checked
// against the seed, so a damaged file is never used for signing.
int key_load(const char* path, publish_key* k, std::string* err);
// 64 hex digits, the form launcher.json's "pubkey" takes.
std::string key_pub_hex(const uint8_t pub[32]);
// Exactly 64 hex digits into 32 bytes.
bool key_parse_pub(const char* hex, uint8_t pub[32]);

void key_sign(const publish_key* k, const void* msg, uint64_t len, uint8_t sig[64]);
// Writes the raw 64-byte detached signature of msg to path (atomically). False on failure.
bool key_write_signature(const publish_key* k, const void* msg, uint64_t len, const char* path);

// Platform: creates path holding the bytes, readable by the owner only. 0 written, 1 the file
// exists and replace is false, 2 failed. A replaced file is swapped in whole.
int secret_file_write(const char* path, const void* bytes, size_t n, bool replace);
