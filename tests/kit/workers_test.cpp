/*
 * Tests run_workers, which calls a callback once per item index on a pool of threads, passing a
 * worker number and the caller's context. The number of workers is at least 1, at most 64, and
 * never more than the item count. The record and gathering helpers collect what the callbacks saw
 * under a mutex, because the callbacks run at the same time. now_seconds, sleep_ms and
 * random_bytes are checked at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "kit/workers.h"

namespace {
struct record {
  std::mutex lock;
  std::vector<uint64_t> items;            // in the order they were taken
  std::set<int32_t> workers;
  // Must be pre-sized to the item count, because note indexes it by item.
  std::vector<int> runs;                  // per item
};

void note(uint64_t item, int32_t worker, void* context) {
  record* r = static_cast<record*>(context);
  std::lock_guard<std::mutex> guard(r->lock);
  r->items.push_back(item);
  r->workers.insert(worker);
  r->runs[item]++;
}
}  // namespace

TEST(workers, every_item_runs_once_on_the_capped_thread_count) {
  struct row {
    uint64_t count;
    int32_t threads;
    size_t max_workers;
  };
  // Each row gives the items, the requested threads and the most distinct workers allowed: zero or
  // negative requests mean one worker, 100 is cut to 64, and 3 items use at most 3.
  const row rows[] = {{0, 8, 0}, {3, 8, 3}, {10, 0, 1}, {10, -5, 1}, {10, 1, 1}, {1000, 100, 64}, {1000, 4, 4}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.count << " items, " << r.threads << " threads");
    record rec;
    rec.runs.assign(r.count, 0);
    run_workers(r.count, r.threads, note, &rec);
    EXPECT_EQ(rec.items.size(), r.count);
    for (uint64_t i = 0; i < r.count; i++) EXPECT_EQ(rec.runs[i], 1) << i;
    EXPECT_LE(rec.workers.size(), r.max_workers);
    // Worker numbers run from 0 up to the cap minus one.
    for (int32_t w : rec.workers) {
      EXPECT_GE(w, 0);
      EXPECT_LT(static_cast<size_t>(w), r.max_workers);
    }
  }
}

TEST(workers, one_thread_runs_the_items_in_order) {
  record rec;
  rec.runs.assign(10, 0);
  run_workers(10, -5, note, &rec);
  // With a single worker, items are taken in index order.
  EXPECT_EQ(rec.items, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(rec.workers, std::set<int32_t>{0});
}

namespace {
// Holds every worker until all expected workers have arrived, so each one takes an item.
struct gathering {
  std::atomic<int> arrived{0};
  int expected;
  std::mutex lock;
  std::set<int32_t> workers;
};

void gather(uint64_t, int32_t worker, void* context) {
  gathering* g = static_cast<gathering*>(context);
  {
    std::lock_guard<std::mutex> guard(g->lock);
    // Only a worker's first item waits below; later items from the same worker return at once.
    if (!g->workers.insert(worker).second) return;
  }
  g->arrived++;
  // Waits in 1 ms steps, for up to 20000 of them, until every expected worker has arrived, so that
  // no single worker can finish all items before the others start.
  for (int i = 0; i < 20000 && g->arrived.load() < g->expected; i++) sleep_ms(1);
}
}  // namespace

TEST(workers, thread_count_is_capped_at_64) {
  gathering g;
  g.expected = 64;
  run_workers(1000, 100, gather, &g);
  EXPECT_EQ(g.workers.size(), 64u);
  // The highest worker number is 63, so the 64 workers are numbered 0 to 63.
  EXPECT_EQ(*g.workers.rbegin(), 63);
}

TEST(workers, three_items_on_eight_threads_use_three_workers) {
  gathering g;
  g.expected = 3;
  run_workers(3, 8, gather, &g);
  EXPECT_EQ(g.workers, (std::set<int32_t>{0, 1, 2}));
}

TEST(workers, caller_runs_no_item) {
  std::atomic<int> on_caller{0};
  // A thread_local value is 1 only on the calling thread, so any item run on that thread would
  // increment the counter.
  static thread_local int marker = 0;
  marker = 1;
  run_workers(5, 2, [](uint64_t, int32_t, void* c) {
    if (marker == 1) (*static_cast<std::atomic<int>*>(c))++;
  }, &on_caller);
  EXPECT_EQ(on_caller.load(), 0);
}

TEST(clock, now_seconds_never_goes_back) {
  double last = now_seconds();
  for (int i = 0; i < 10000; i++) {
    double now = now_seconds();
    ASSERT_GE(now, last);
    last = now;
  }
  double before = now_seconds();
  sleep_ms(20);
  // Allows 5 ms of slack below the 20 ms sleep.
  EXPECT_GE(now_seconds() - before, 0.015);
}

TEST(random, bytes_fill_the_buffer_and_differ) {
  uint8_t a[64], b[64], zero[64] = {};
  memset(a, 0, sizeof a);
  memset(b, 0, sizeof b);
  ASSERT_TRUE(random_bytes(a, sizeof a));
  ASSERT_TRUE(random_bytes(b, sizeof b));
  // Two equal draws, or a draw that is all zero, counts as failure.
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_NE(memcmp(a, zero, sizeof a), 0);
  EXPECT_TRUE(random_bytes(a, 0));
  // A size of -1 is rejected, as is a null buffer.
  EXPECT_FALSE(random_bytes(a, -1));
  EXPECT_FALSE(random_bytes(nullptr, 4));
}
