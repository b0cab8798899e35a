/*
 * Gives the Windows versions of the same timing and randomness helpers. Elapsed seconds come from
 * the performance counter, random bytes from the system-preferred generator, the delay from Sleep,
 * and the split local time from GetLocalTime.
 */
#include <windows.h>
#include <bcrypt.h>

#include <atomic>

#include "kit/platform.h"
#include "kit/workers.h"

double now_seconds(void) {
  // Every thread would store the same value: no lock needed.
  static std::atomic<int64_t> frequency{0};
  // The counter frequency is queried once and then cached. A race only makes several threads query
  // and store it.
  int64_t f = frequency.load(std::memory_order_relaxed);
  if (f == 0) {
    LARGE_INTEGER q;
    QueryPerformanceFrequency(&q);
    f = q.QuadPart;
    frequency.store(f, std::memory_order_relaxed);
  }
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // For example, a counter of 30000000 at a frequency of 10000000 gives 3.0 seconds.
  return static_cast<double>(counter.QuadPart) / static_cast<double>(f);
}

bool random_bytes(void* buffer, int32_t length) {
  if (length < 0 || (length > 0 && !buffer)) return false;
  // An empty request succeeds without a call, since a null buffer is allowed for length 0.
  if (length == 0) return true;
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(length),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

local_time local_time_now(void) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return local_time{t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}
