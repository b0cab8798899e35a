// Chunks from the server go straight into the files being built, in whatever order and on
// whatever threads they arrive, duplicates included; a fetch that ends early keeps what came, and
// the next build asks only for the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "support/log_capture.h"

namespace {

// A server stand-in: delivers the asked chunks of a release in a chosen order.
struct fake_server {
  const engine_release* release = nullptr;
  enum order_kind { forward, reverse, shuffled, twice_on_four_threads } order = forward;
  uint64_t stop_after = UINT64_MAX;   // deliveries before the fetch fails (1)
  std::atomic<uint64_t> delivered{0};
  std::vector<uint32_t> asked;        // every chunk index asked for, over all fetches
  std::mutex asked_lock;
};

int serve(const uint32_t* wanted, uint64_t count, chunk_deliver_fn deliver, void* target, void* context) {
  fake_server* s = static_cast<fake_server*>(context);
  std::vector<uint32_t> list(wanted, wanted + count);
  {
    std::lock_guard<std::mutex> hold(s->asked_lock);
    s->asked.insert(s->asked.end(), list.begin(), list.end());
  }
  if (s->order == fake_server::reverse) std::reverse(list.begin(), list.end());
  if (s->order == fake_server::shuffled) std::shuffle(list.begin(), list.end(), std::mt19937(7));
  auto send = [&](uint32_t index) {
    if (s->delivered.fetch_add(1) >= s->stop_after) return false;
    const manifest_chunk& c = s->release->m.chunks[index];
    const std::string& raw = s->release->chunks.at(std::string(reinterpret_cast<const char*>(c.id), 16));
    return deliver(index, reinterpret_cast<const uint8_t*>(raw.data()), target);
  };
  std::atomic<bool> ok{true};
  if (s->order == fake_server::twice_on_four_threads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&, t] {
        // Every chunk twice, as a range fetched again after a bad chunk in it delivers it.
        for (size_t k = t; k < list.size() * 2; k += 4) {
          if (!send(list[k % list.size()])) ok = false;
        }
      });
    }
    for (std::thread& th : threads) th.join();
  } else {
    for (uint32_t index : list) {
      if (!send(index)) {
        ok = false;
        break;
      }
    }
  }
  return ok ? 0 : 1;
}

struct arrival_test : engine_test {
  engine_release v1, v2;
  void SetUp() override {
    std::string shared = test_bytes(300000, 1);
    std::string zeros(3 * 262144, '\0');   // one chunk, three places in one file
    make_release(&v1, releases, "r1",
                 {{"a.pak", shared + test_bytes(200000, 2)},
                  {"b.pak", test_bytes(50000, 3) + shared},   // chunks shared across files
                  {"zeros.bin", zeros},
                  {"empty.txt", ""},
                  {"dir/small.cfg", "x=1\n"}});
    make_release(&v2, releases, "r2",
                 {{"a.pak", shared + test_bytes(200000, 4)},
                  {"b.pak", test_bytes(50000, 3) + shared},
                  {"zeros.bin", zeros + "tail"},
                  {"c.pak", test_bytes(100000, 5)}});
  }
  int update_from(const engine_release& r, fake_server* server) {
    server->release = &r;
    engine_opts o = opts_for(r);
    o.fetch = serve;
    o.fetch_context = server;
    return engine_update(root.c_str(), &r.m, nullptr, &o);
  }
};

TEST_F(arrival_test, install_update_and_repair_build_the_exact_release_in_any_order) {
  const fake_server::order_kind orders[] = {fake_server::forward, fake_server::reverse, fake_server::shuffled,
                                            fake_server::twice_on_four_threads};
  for (fake_server::order_kind order : orders) {
    SCOPED_TRACE(order);
    std::filesystem::remove_all(root);
    for (const engine_release* r : {&v1, &v2}) {
      fake_server server;
      server.order = order;
      ASSERT_EQ(update_from(*r, &server), 0);
      check_install(root, expect_release(*r));
    }
    // A repair: the database goes, the files are hashed again; a damaged file is rebuilt.
    std::filesystem::remove(root + "/.zrq/state.db");
    write_text_file(root + "/c.pak", "damaged");
    fake_server server;
    server.order = order;
    ASSERT_EQ(update_from(v2, &server), 0);
    check_install(root, expect_release(v2));
  }
}

TEST_F(arrival_test, a_fetch_that_ends_early_keeps_what_came_and_the_next_asks_only_for_the_rest) {
  fake_server first;
  first.stop_after = 3;
  log_capture log;
  EXPECT_EQ(update_from(v1, &first), engine_fetch_failed);
  EXPECT_TRUE(log.contains("the unfinished files are kept for the next pass")) << log.joined();
  EXPECT_FALSE(path_exists(root + "/a.pak"));
  std::set<uint32_t> asked_first(first.asked.begin(), first.asked.end());
  fake_server second;
  ASSERT_EQ(update_from(v1, &second), 0);
  // At most the rest: where a file without holes reads as zeros, a chunk of zeros is in place already.
  EXPECT_LE(second.asked.size(), asked_first.size() - 3) << "chunks already written are never fetched again";
  EXPECT_GE(second.asked.size(), asked_first.size() - 4);
  check_install(root, expect_release(v1));
}

}  // namespace
