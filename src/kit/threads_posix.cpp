/*
 * POSIX threads behind threads_run. Each thread gets a small record on the caller's stack holding
 * the body and its argument. The call joins every thread it started before returning, which keeps
 * those records alive while the threads read them.
 */
#include <pthread.h>

#include "kit/log.h"
#include "kit/platform.h"

namespace {
struct thread_start {
  thread_body_fn body;
  void* arg;
};

void* thread_main(void* p) {
  thread_start* start = static_cast<thread_start*>(p);
  start->body(start->arg);
  return nullptr;
}
}  // namespace

void threads_run(int32_t count, thread_body_fn body, void* const* args) {
  pthread_t threads[64];
  thread_start starts[64];
  // At most 64 threads start, matching the size of both arrays.
  for (int32_t i = 0; i < count && i < 64; i++) {
    starts[i] = thread_start{body, args[i]};
    if (pthread_create(&threads[i], nullptr, thread_main, &starts[i]) != 0) die("CreateThread failed");
  }
  for (int32_t i = 0; i < count && i < 64; i++) pthread_join(threads[i], nullptr);
}
