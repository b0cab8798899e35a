/*
 * Ends the process at once with exit code 9 at the crash point engine_crash_at names; does nothing
 * while it is null.
 */
#include "engine/crash_hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* engine_crash_at = nullptr;

void crash_point(const char* point, uint64_t k) {
  if (!engine_crash_at) return;
  char with_count[64];
  snprintf(with_count, sizeof with_count, "%s:%llu", point, static_cast<unsigned long long>(k));
  if (strcmp(engine_crash_at, point) == 0 || strcmp(engine_crash_at, with_count) == 0) std::_Exit(9);
}
