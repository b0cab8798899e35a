// One download rate shared by every thread that takes from it: a token bucket that may run into
// debt. Each thread accounts for the bytes that just arrived and then waits until the shared rate
// has paid for them, so the threads together keep to the rate however many there are, and a
// thread that waits stops reading, which slows its sender through TCP.
#pragma once

#include <atomic>
#include <cstdint>

struct kit_lock;

struct rate_limit {
  uint64_t bytes_per_second;  // 0: no limit
  kit_lock* lock;
  double paid_until;          // when the bytes taken so far are paid for (now_seconds)
};

// A limit of bytes_per_second (0: none); release with rate_limit_end.
void rate_limit_begin(rate_limit* l, uint64_t bytes_per_second);
void rate_limit_end(rate_limit* l);
// Accounts for n bytes that arrived and waits until the rate allows them. Returns at once without
// a limit (l null or 0 bytes per second), and early on a stop request (stop may be null).
void rate_limit_take(rate_limit* l, uint64_t n, const std::atomic<int32_t>* stop);
