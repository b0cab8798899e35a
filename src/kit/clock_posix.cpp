/*
 * Gives the POSIX timing and randomness helpers. It supplies a monotonic seconds counter for
 * measuring durations, kernel random bytes, a sleep that survives signals, and the local
 * wall-clock time split into hour, minute, second and millisecond.
 */
#include <sys/random.h>

#include <cerrno>
#include <ctime>

#include "kit/platform.h"
#include "kit/workers.h"

double now_seconds(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool random_bytes(void* buffer, int32_t length) {
  if (length < 0 || (length > 0 && !buffer)) return false;
  char* p = static_cast<char*>(buffer);
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    // getrandom may return fewer bytes than asked or be interrupted. EINTR retries, while any
    // other error or a zero result fails.
    ssize_t r = getrandom(p, left, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    left -= static_cast<size_t>(r);
  }
  return true;
}

void sleep_ms(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left into ts, so after a signal the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

local_time local_time_now(void) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  // Milliseconds come from the nanoseconds, for example 123456789 ns gives 123.
  return local_time{parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ts.tv_nsec / 1000000)};
}
