// Obsolete files that Windows itself refuses to delete: a read-only attribute is cleared, a file
// another program holds open without delete sharing stays and is tried again on the next pass.
#include <windows.h>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "kit/utf.h"
#include "support/log_capture.h"

namespace {

std::wstring wide(const std::string& path) {
  char16_t* w = utf8_to_utf16(path.c_str());
  std::wstring out(reinterpret_cast<wchar_t*>(w));
  free(w);
  return out;
}

struct obsolete_win32_test : engine_test {
  engine_release v1, v2;
  std::string drop = root + "/drop.bin";
  void SetUp() override {
    make_release(&v1, releases, "r1", {{"a.pak", test_bytes(40000, 1)}, {"drop.bin", test_bytes(30000, 2)}});
    make_release(&v2, releases, "r2", {{"a.pak", test_bytes(40000, 1)}});
    install(v1);
  }
};

TEST_F(obsolete_win32_test, a_read_only_file_is_removed) {
  ASSERT_TRUE(SetFileAttributesW(wide(drop).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(update(v2, nullptr), 0);
  EXPECT_FALSE(path_exists(drop));
  EXPECT_EQ(db_rows(root).count("drop.bin"), 0u);
}

TEST_F(obsolete_win32_test, a_file_held_open_is_removed_by_a_later_pass) {
  HANDLE held = CreateFileW(wide(drop).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  log_capture log;
  EXPECT_EQ(update(v2, nullptr), 0);
  EXPECT_TRUE(log.contains("cannot remove obsolete drop.bin")) << log.joined();
  EXPECT_TRUE(path_exists(drop));
  EXPECT_TRUE(db_rows(root)["drop.bin"]);
  CloseHandle(held);
  ASSERT_EQ(update(v2, nullptr), 0);
  EXPECT_FALSE(path_exists(drop));
  EXPECT_EQ(db_rows(root).count("drop.bin"), 0u);
}

}  // namespace
