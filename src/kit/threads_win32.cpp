/*
 * Windows threads behind threads_run. Start records on the caller's stack carry the body and the
 * argument to each thread. One wait on all the handles holds the caller until every thread has
 * ended, which keeps those records valid.
 */
#include <windows.h>

#include "kit/log.h"
#include "kit/platform.h"

namespace {
struct thread_start {
  thread_body_fn body;
  void* arg;
};

DWORD WINAPI thread_main(LPVOID p) {
  thread_start* start = static_cast<thread_start*>(p);
  start->body(start->arg);
  return 0;
}
}  // namespace

// One wait watches at most 64 handles, which is why callers never ask for more threads.
void threads_run(int32_t count, thread_body_fn body, void* const* args) {
  HANDLE threads[MAXIMUM_WAIT_OBJECTS];
  thread_start starts[MAXIMUM_WAIT_OBJECTS];
  // A negative count starts nothing and returns at once; above the wait limit, only the first
  // MAXIMUM_WAIT_OBJECTS entries run.
  DWORD n = count < 0 ? 0 : count > MAXIMUM_WAIT_OBJECTS ? MAXIMUM_WAIT_OBJECTS : static_cast<DWORD>(count);
  for (DWORD i = 0; i < n; i++) {
    starts[i] = thread_start{body, args[i]};
    threads[i] = CreateThread(nullptr, 0, thread_main, &starts[i], 0, nullptr);
    if (!threads[i]) die("CreateThread failed");
  }
  if (n == 0) return;
  WaitForMultipleObjects(n, threads, TRUE, INFINITE);
  // Handles are closed only after the wait, once every thread has finished.
  for (DWORD i = 0; i < n; i++) CloseHandle(threads[i]);
}
