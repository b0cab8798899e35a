// Test hooks of the launcher program, off unless the environment holds KALDRO_TEST_HOOKS=1.
// They shorten waits and fake one measurement so that tests can reach rare paths quickly, and
// make chosen file steps of the self-update swap fail or end the process as a crash would.
//   KALDRO_TEST_SIGNATURE_WAIT_MS  wait between channel signature attempts (else 3000)
//   KALDRO_TEST_HTTP_WAIT_SCALE    factor on the HTTP retry waits (else 1)
//   KALDRO_TEST_HTTP_FLOOR_SECONDS seconds of the transfer floor (else 30; only ever shorter)
//   KALDRO_TEST_LOCK_WAIT_MS       wait for another launcher's lock on the install folder (else 10000)
//   KALDRO_TEST_FREE_SPACE         free bytes the update worker and the engine see on the install volume
//   KALDRO_TEST_OPEN_URL_LOG=1     web links are logged ("open_url: <url>") instead of opened
//   KALDRO_TEST_FIRST_FRAME_LOG=1  the window logs the wall-clock time of its first painted frame
//   KALDRO_TEST_SWAP_FAIL          comma-separated swap steps that fail without touching a file
//   KALDRO_TEST_SWAP_CRASH         the swap step before which the process ends at once
//   KALDRO_TEST_FILE_PATIENCE_MS   wait for a file another program holds (else 15000; only ever shorter)
//     (steps: write, remove-old, rename-running, place-new, restore-old; see self_update.cpp)
#pragma once

#include <cstdint>

struct test_hooks {
  uint32_t signature_wait_ms;
  bool fake_free_space;
  uint64_t free_space;
  bool first_frame_log;
  const char* swap_fail;    // null when off
  const char* swap_crash;   // null when off
  uint32_t lock_wait_ms;
};

// The product values until test_hooks_load changes them.
extern test_hooks hooks;

// Reads the hooks from the environment when KALDRO_TEST_HOOKS is "1"; logs what it changed.
void test_hooks_load(void);
