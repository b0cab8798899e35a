// Detached Ed25519 signatures over exact bytes.
#include <sodium.h>

#include "release/channel.h"

bool verify_signature(const uint8_t* msg, size_t msg_len, const uint8_t* sig, size_t sig_len, const uint8_t pubkey[32]) {
  if (sig_len != crypto_sign_ed25519_BYTES) return false;
  // Once per process; a function-local static is set up thread-safely. A library that cannot
  // start verifies nothing.
  static const bool sodium_ready = sodium_init() >= 0;
  return sodium_ready && crypto_sign_ed25519_verify_detached(sig, msg, msg_len, pubkey) == 0;
}
