#include "transfer/rate_limit.h"

#include "kit/lock.h"
#include "kit/workers.h"

namespace {

// Idle time is not saved up beyond this: after a pause the threads may run ahead by at most this
// share of a second, never by the whole pause.
const double burst_seconds = 0.1;
// A stop request is seen at least this often while waiting.
const uint32_t wait_step_ms = 50;

}  // namespace

void rate_limit_begin(rate_limit* l, uint64_t bytes_per_second) {
  l->bytes_per_second = bytes_per_second;
  l->lock = bytes_per_second ? lock_create() : nullptr;
  l->paid_until = now_seconds();
}

void rate_limit_end(rate_limit* l) {
  if (l->lock) lock_destroy(l->lock);
  *l = {};
}

void rate_limit_take(rate_limit* l, uint64_t n, const std::atomic<int32_t>* stop) {
  if (!l || !l->bytes_per_second || n == 0) return;
  double now = now_seconds();
  lock_enter(l->lock);
  if (l->paid_until < now - burst_seconds) l->paid_until = now - burst_seconds;
  l->paid_until += (double)n / (double)l->bytes_per_second;
  double until = l->paid_until;
  lock_leave(l->lock);
  for (;;) {
    if (stop && stop->load() != 0) return;
    double left = until - now_seconds();
    if (left <= 0) return;
    double ms = left * 1000.0;
    sleep_ms(ms < wait_step_ms ? (uint32_t)ms + 1 : wait_step_ms);
  }
}
