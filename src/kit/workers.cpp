#include "kit/workers.h"

#include <atomic>

#include "kit/platform.h"

namespace {
// Lives on the caller's stack for one run_workers call. The counter is 64 bits wide so that no
// count can wrap it and silently skip items.
struct worker_shared {
  std::atomic<uint64_t> next;
  uint64_t count;
  worker_fn fn;
  void* context;
};

struct worker_record {
  worker_shared* shared;
  int32_t index;
};

void worker_loop(void* arg) {
  worker_record* self = static_cast<worker_record*>(arg);
  worker_shared* shared = self->shared;
  for (;;) {
    uint64_t item = shared->next.fetch_add(1);
    if (item >= shared->count) return;
    shared->fn(item, self->index, shared->context);
  }
}
}  // namespace

void run_workers(uint64_t count, int32_t threads, worker_fn fn, void* context) {
  if (count == 0) return;
  int32_t t = threads < 1 ? 1 : threads > 64 ? 64 : threads;
  if (static_cast<uint64_t>(t) > count) t = static_cast<int32_t>(count);
  worker_shared shared{{0}, count, fn, context};
  worker_record records[64];
  void* args[64];
  for (int32_t i = 0; i < t; i++) {
    records[i] = worker_record{&shared, i};
    args[i] = &records[i];
  }
  threads_run(t, worker_loop, args);
}
