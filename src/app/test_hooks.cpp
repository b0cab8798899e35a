/*
 * Reads test-only settings from the environment, and only when KALDRO_TEST_HOOKS is exactly "1".
 * They go into the global hooks and into process-wide values of other modules: the engine's
 * free-space function, the URL opener, the HTTP floor, file patience and the HTTP wait scale. Each
 * wait can only shrink or stay within its product ceiling. The result is logged in one line.
 */
#include "app/test_hooks.h"

#include <cstdlib>
#include <cstring>

#include "app/placement.h"
#include "engine/engine.h"
#include "kit/file.h"
#include "kit/log.h"
#include "transfer/http.h"

// In field order: a 3000 ms signature wait, no fake free space, no first-frame log, no swap
// failure or crash, and a 10000 ms lock wait.
test_hooks hooks = {3000, false, 0, false, nullptr, nullptr, 10000};

namespace {
// A whole decimal number, or false.
bool read_number(const char* name, unsigned long long* out) {
  const char* v = getenv(name);
  if (!v || !*v) return false;
  char* end = nullptr;
  unsigned long long n = strtoull(v, &end, 10);
  // Any trailing character rejects the value, so "250ms" leaves the setting unchanged rather than
  // reading 250.
  if (*end) return false;
  *out = n;
  return true;
}

bool read_flag(const char* name) {
  const char* v = getenv(name);
  // Only the exact text "1" turns a flag on; "true" or "01" leave it off.
  return v && strcmp(v, "1") == 0;
}

void log_url(const char* url) { log_msg("open_url: %s", url); }
// The engine checks the same volume again before it builds: it sees the same fake.
uint64_t fake_free_space(const char* folder) { return hooks.free_space; }
}  // namespace

void test_hooks_load(void) {
  const char* on = getenv("KALDRO_TEST_HOOKS");
  if (!on || strcmp(on, "1") != 0) return;
  unsigned long long n;
  // Each wait is clamped to its product value, so KALDRO_TEST_SIGNATURE_WAIT_MS=5000 still gives
  // 3000.
  if (read_number("KALDRO_TEST_SIGNATURE_WAIT_MS", &n)) hooks.signature_wait_ms = (uint32_t)(n > 3000 ? 3000 : n);
  if (read_number("KALDRO_TEST_LOCK_WAIT_MS", &n)) hooks.lock_wait_ms = (uint32_t)(n > 10000 ? 10000 : n);
  if (read_number("KALDRO_TEST_FREE_SPACE", &n)) {
    hooks.fake_free_space = true;
    hooks.free_space = n;
    // Also swapped into the engine, so the worker's check and the engine's own check agree.
    engine_free_space = fake_free_space;
  }
  if (read_flag("KALDRO_TEST_OPEN_URL_LOG")) url_opener = log_url;
  hooks.first_frame_log = read_flag("KALDRO_TEST_FIRST_FRAME_LOG");
  // Accepted only from 1 up to just below the current floor: with a 30 s floor, 0 and 45 are both
  // ignored.
  if (read_number("KALDRO_TEST_HTTP_FLOOR_SECONDS", &n) && n >= 1 && n < (unsigned long long)http_floor_seconds.load())
    http_floor_seconds.store((int32_t)n);
  if (read_number("KALDRO_TEST_FILE_PATIENCE_MS", &n) && n < file_patience_ms.load()) {
    file_patience_ms.store((uint32_t)n);
    log_msg("test hooks: file patience %u ms", (unsigned)n);
  }
  // Kept as given, or null when the variable is unset; the swap code reads these step lists.
  hooks.swap_fail = getenv("KALDRO_TEST_SWAP_FAIL");
  hooks.swap_crash = getenv("KALDRO_TEST_SWAP_CRASH");
  const char* scale = getenv("KALDRO_TEST_HTTP_WAIT_SCALE");
  if (scale && *scale) {
    double f = atof(scale);
    http_wait_scale.store(f >= 0 && f <= 1 ? f : 1);  // only ever shorter
  }
  log_msg("test hooks: signature wait %u ms, lock wait %u ms, free space %s, http wait scale %g, floor %d s, "
          "links %s, swap fails %s, crashes %s",
          (unsigned)hooks.signature_wait_ms, (unsigned)hooks.lock_wait_ms,
          hooks.fake_free_space ? getenv("KALDRO_TEST_FREE_SPACE") : "real", http_wait_scale.load(),
          (int)http_floor_seconds.load(), url_opener == log_url ? "logged" : "opened",
          hooks.swap_fail ? hooks.swap_fail : "-", hooks.swap_crash ? hooks.swap_crash : "-");
}
