// Files that another program holds open without delete sharing, as antivirus scanners and sync
// tools do for a moment: the commit's moves, the recovery's and the obsolete files' removal wait
// for them (the log names the file once, the progress callback says so), a hold longer than the
// patience fails as before and the next pass completes. A read-only attribute is cleared.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "kit/file.h"
#include "kit/utf.h"
#include "support/log_capture.h"

namespace {

std::wstring wide(const std::string& path) {
  char16_t* w = utf8_to_utf16(path.c_str());
  std::wstring out(reinterpret_cast<wchar_t*>(w));
  free(w);
  return out;
}

// Another program's handle on a file: reading allowed to others, deleting and replacing not.
// Released by release(), or by itself after hold_ms when that is given.
struct holder {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::thread timer;
  explicit holder(const std::string& path, int hold_ms = -1) {
    h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (hold_ms >= 0 && h != INVALID_HANDLE_VALUE) {
      HANDLE held = h;
      h = INVALID_HANDLE_VALUE;
      timer = std::thread([held, hold_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        CloseHandle(held);
      });
    }
  }
  bool holding() const { return h != INVALID_HANDLE_VALUE || timer.joinable(); }
  void release() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (timer.joinable()) timer.join();
  }
  ~holder() { release(); }
};

size_t reports(const progress_log& p, const std::string& stage) {
  return (size_t)std::count(p.stages.begin(), p.stages.end(), stage);
}

struct held_win32_test : engine_test {
  engine_release v1, v2;
  std::string pak = root + "/a.pak";
  std::string drop = root + "/drop.bin";
  uint32_t saved_patience = file_patience_ms.load();
  int stores = 0;
  void SetUp() override {
    make_release(&v1, releases, "r1", {{"a.pak", test_bytes(40000, 1)}, {"drop.bin", test_bytes(30000, 2)}});
    make_release(&v2, releases, "r2", {{"a.pak", test_bytes(40000, 1) + test_bytes(20000, 3)}});
    install(v1);
  }
  void TearDown() override { file_patience_ms = saved_patience; }
  int update_v2(progress_log* p) {
    test_store s(dir / ("store-r2-" + std::to_string(stores++)));
    store_release(&s.s, v2);
    return update(v2, &s.s, p);
  }
};

// Held for a moment: the file that the commit replaces, the obsolete file it removes.
TEST_F(held_win32_test, a_file_held_for_a_few_seconds_is_waited_for_and_the_pass_completes) {
  struct row {
    const char* name;
    int hold_ms;
  };
  const row rows[] = {{"a.pak", 3000}, {"drop.bin", 1500}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    install(v1);
    holder h(root + "/" + r.name, r.hold_ms);
    ASSERT_TRUE(h.holding());
    log_capture log;
    progress_log p;
    ASSERT_EQ(update_v2(&p), 0) << log.joined();
    EXPECT_EQ(reports(p, std::string("held ") + r.name), 1u) << log.joined();
    EXPECT_EQ(log.count(std::string(r.name) + " is held by another program; waiting up to 15 s"), 1u) << log.joined();
    check_install(root, expect_release(v2));
  }
}

// Held past the patience: today's failure (journal kept); the next pass's recovery waits for the
// same file held again for a moment and completes the commit.
TEST_F(held_win32_test, a_move_held_longer_fails_as_before_and_the_next_pass_completes) {
  file_patience_ms = 400;
  holder h(pak);
  ASSERT_TRUE(h.holding());
  log_capture log;
  EXPECT_EQ(update_v2(nullptr), engine_io_failed);
  EXPECT_TRUE(log.contains("rename a.pak failed")) << log.joined();
  EXPECT_TRUE(log.contains("journal kept, rerun to complete"));
  EXPECT_TRUE(path_exists(root + "/.zrq/commit.journal"));
  EXPECT_TRUE(has_content(pak, v1.files[0].content)) << "the held file is untouched";
  h.release();

  file_patience_ms = 15000;
  holder again(pak, 1000);
  progress_log p;
  ASSERT_EQ(update_v2(&p), 0) << log.joined();
  EXPECT_EQ(reports(p, "held a.pak"), 1u);
  check_install(root, expect_release(v2));
}

TEST_F(held_win32_test, a_read_only_obsolete_file_is_removed) {
  ASSERT_TRUE(SetFileAttributesW(wide(drop).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(update_v2(nullptr), 0);
  EXPECT_FALSE(path_exists(drop));
  EXPECT_EQ(db_rows(root).count("drop.bin"), 0u);
}

TEST_F(held_win32_test, an_obsolete_file_held_longer_is_removed_by_a_later_pass) {
  file_patience_ms = 300;
  holder h(drop);
  ASSERT_TRUE(h.holding());
  log_capture log;
  EXPECT_EQ(update_v2(nullptr), 0);
  EXPECT_TRUE(log.contains("cannot remove obsolete drop.bin")) << log.joined();
  EXPECT_TRUE(path_exists(drop));
  EXPECT_TRUE(db_rows(root)["drop.bin"]);
  h.release();
  ASSERT_EQ(update_v2(nullptr), 0);
  EXPECT_FALSE(path_exists(drop));
  EXPECT_EQ(db_rows(root).count("drop.bin"), 0u);
}

}  // namespace
