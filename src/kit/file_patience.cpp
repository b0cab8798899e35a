/*
 * Wraps the file move and remove calls so that a failure from another program holding the file is
 * retried with growing sleeps until file_patience_ms runs out. Any other failure returns at once.
 * The waiting callback fires at most once, and only when the first try fails.
 */
#include "kit/file.h"
#include "kit/platform.h"
#include "kit/workers.h"

// Read once at the start of each patient call, so a change affects only later calls.
std::atomic<uint32_t> file_patience_ms{15000};

namespace {

// The first wait and the longest: short at first (most holds last a few hundred milliseconds),
// then at most two seconds between tries.
const uint32_t first_wait_ms = 50;
const uint32_t longest_wait_ms = 2000;

template <typename Op>
bool patiently(Op op, const file_patience* p) {
  if (op()) return true;
  double limit = file_patience_ms.load() / 1000.0;
  double start = now_seconds();
  uint32_t wait = first_wait_ms;
  bool told = false;
  while (file_error_held()) {
    double left = limit - (now_seconds() - start);
    if (left <= 0) return false;
    if (!told && p && p->waiting) p->waiting(p->context);
    told = true;
    // Sleeps the current wait, or just past the time left: with 300 ms left and a wait of 400 it
    // sleeps 301.
    uint32_t ms = wait < left * 1000 ? wait : (uint32_t)(left * 1000) + 1;
    sleep_ms(ms);
    if (op()) return true;
    // The waits run 50, 100, 200, 400, 800, 1600 and then stay at 2000.
    wait = wait * 2 < longest_wait_ms ? wait * 2 : longest_wait_ms;
  }
  return false;
}

}  // namespace

bool file_move_patiently(const char* from, const char* to, const file_patience* p) {
  return patiently([&] { return file_move(from, to); }, p);
}

bool file_move_batched_patiently(const char* from, const char* to, const file_patience* p) {
  return patiently([&] { return file_move_batched(from, to); }, p);
}

bool file_remove_patiently(const char* path, const file_patience* p) {
  return patiently([&] { return file_remove(path); }, p);
}

bool remove_tree_patiently(const char* folder, const file_patience* p) {
  return patiently([&] { return remove_tree(folder); }, p);
}
