#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "kit/path.h"
#include "kit/utf.h"

namespace {
std::string take(wchar_t* s) {
  // The wide result is converted through char16_t, which has the same 16-bit units as wchar_t on
  // this platform; then both buffers are freed.
  char* u = utf16_to_utf8(reinterpret_cast<char16_t*>(s));
  std::string out = u;
  free(u);
  free(s);
  return out;
}
}  // namespace

TEST(path_win32, long_path_table) {
  struct row {
    const char* in;
    const char* out;
  };
  const row rows[] = {
      {"C:/Games/./a/../b/", "\\\\?\\C:\\Games\\b"},
      {"C:\\Games\\b", "\\\\?\\C:\\Games\\b"},
      {"\\\\srv\\share\\d", "\\\\?\\UNC\\srv\\share\\d"},
      {"//srv/share/d/", "\\\\?\\UNC\\srv\\share\\d"},
      {"C:\\", "\\\\?\\C:\\"},
      {"C:/", "\\\\?\\C:\\"},
      {"C:\\a\\", "\\\\?\\C:\\a"},
      {"\\\\?\\C:/x/./y/", "\\\\?\\C:\\x\\.\\y\\"},   // already long: only the slashes turn
      {"\\\\?\\UNC\\srv\\s", "\\\\?\\UNC\\srv\\s"},
  };
  // Drive roots keep their trailing backslash while other trailing separators are dropped; input
  // already under the prefix only has its slashes turned.
  for (const row& r : rows) EXPECT_EQ(take(long_path(r.in)), r.out) << r.in;
}

TEST(path_win32, relative_paths_resolve_against_the_current_folder) {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  char* here = utf16_to_utf8(reinterpret_cast<char16_t*>(cwd));
  std::string expected = std::string("\\\\?\\") + here;
  free(here);
  // A current folder at a drive root already ends in a backslash; otherwise one is added before
  // the relative part.
  if (expected.back() != '\\') expected += '\\';
  EXPECT_EQ(take(long_path("sub/x")), expected + "sub\\x");
}

TEST(path_win32, plain_path_has_no_prefix) {
  EXPECT_EQ(take(plain_path("C:/Games/./a/../b")), "C:\\Games\\b");
  EXPECT_EQ(take(plain_path("\\\\srv/share/d")), "\\\\srv\\share\\d");
}
