/*
 * Tests the path helpers shared by all platforms: joining, case keys, parents, folder creation,
 * and converting a long path back to UTF-8. Each helper returns an allocated string, which take
 * copies and frees. Several tables mix forward and back slashes because the helpers accept either
 * as a separator.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kit/file.h"
#include "kit/path.h"
#include "support/temp_dir.h"

namespace {
std::string take(char* s) {
  std::string out = s;
  free(s);
  return out;
}
}  // namespace

TEST(path, join_table) {
  struct row {
    const char* folder;
    const char* name;
    const char* joined;
  };
  const row rows[] = {
      {"", "x", "x"},
      {"C:\\dir\\", "x", "C:\\dir\\x"},
      {"C:\\dir", "x", "C:\\dir/x"},
      {"C:\\dir", "D:\\y", "C:\\dir/D:\\y"},
      {"/a/", "b", "/a/b"},
      {"a", "", "a/"},
      {"/", "/b", "//b"},
  };
  // A slash is added only when the folder is non-empty and does not already end in a separator;
  // the name is appended as given, even when it starts with a slash or a drive.
  for (const row& r : rows) EXPECT_EQ(take(path_join(r.folder, r.name)), r.joined) << r.folder << " + " << r.name;
}

// Two names whose keys are equal are one file on the platform's file system.
TEST(path, case_key_table) {
  struct row {
    const char* a;
    const char* b;
    bool one_file_on_windows;
  };
  const row rows[] = {
      {"Data/a.pak", "data\\A.PAK", true},
      {"\xc3\x82m thanh.pak", "\xc3\xa2m thanh.pak", true},           // Âm / âm
      {"\xe1\xba\xa0i.pak", "\xe1\xba\xa1i.pak", true},              // Ạ / ạ
      {"\xd0\x9c\xd0\xb8\xd1\x80.txt", "\xd0\xbc\xd0\x98\xd0\xa0.TXT", true},   // Мир / миР
      {"\xc3\xa2m.pak", "am.pak", false},
      {"a.pak", "a.pak ", false},
  };
  for (const row& r : rows) {
    // Keys are compared instead of names. On Windows, case and slash differences collapse;
    // elsewhere, only backslashes turning into slashes do.
    std::string a = take(path_case_key(r.a)), b = take(path_case_key(r.b));
#ifdef _WIN32
    EXPECT_EQ(a == b, r.one_file_on_windows) << r.a << " / " << r.b;
#else
    std::string slashed = r.b;
    for (char& c : slashed) c = c == '\\' ? '/' : c;
    EXPECT_EQ(a == b, slashed == r.a) << r.a << " / " << r.b;
#endif
  }
  // An empty name gives an empty key.
  EXPECT_EQ(take(path_case_key("")), "");
}

TEST(path, parent_table) {
  struct row {
    const char* path;
    const char* parent;
  };
  const row rows[] = {
      {"C:\\a\\b.exe", "C:\\a"}, {"C:\\b.exe", "C:"},  {"C:\\a\\", "C:\\a"}, {"b.exe", ""},
      {"\\b", ""},              {"/b", ""},           {"", ""},            {"a//b", "a"},
      {"a\\/b", "a"},           {"a/b/c", "a/b"},     {"//", ""},          {"a/b\\\\", "a/b"},
  };
  // The parent is everything before the last run of separators of either kind, so "a/b\\\\" gives
  // "a/b"; a path with no separator, or only a leading one, has an empty parent.
  for (const row& r : rows) EXPECT_EQ(take(path_parent(r.path)), r.parent) << r.path;
}

TEST(path, make_dirs_creates_every_missing_parent) {
  temp_dir t;
  // Mixed separators are accepted, and all four levels are created.
  EXPECT_TRUE(make_dirs((t / "a/b\\c/d").c_str()));
  EXPECT_TRUE(is_folder((t / "a/b/c/d").c_str()));
  // Folders that already exist count as success, with or without a trailing separator.
  EXPECT_TRUE(make_dirs((t / "a/b/c/d/").c_str()));   // already there
  EXPECT_TRUE(make_dirs(t.path.c_str()));
}

TEST(path, make_dirs_fails_where_a_file_is_in_the_way) {
  temp_dir t;
  write_text_file(t / "f", "x");
  // A file where a folder belongs fails, both for the file itself and for anything below it.
  EXPECT_FALSE(make_dirs((t / "f").c_str()));
  EXPECT_FALSE(make_dirs((t / "f/sub").c_str()));
  // Empty and null paths fail.
  EXPECT_FALSE(make_dirs(""));
  EXPECT_FALSE(make_dirs(nullptr));
}

TEST(path, native_to_utf8_round_trips_long_path) {
  temp_dir t;
  std::string p = t / "d\xC3\xA9j\xC3\xA0/x";
  // long_path returns the platform's native form, which is freed with free.
  native_char* n = long_path(p.c_str());
  std::string back = take(native_to_utf8(n));
  free(n);
  // Only the non-ASCII folder name is checked, because the prefix and separators differ between
  // platforms.
  EXPECT_NE(back.find("d\xC3\xA9j\xC3\xA0"), std::string::npos) << back;
}

TEST(path, long_path_of_an_empty_text_is_fatal) {
  // An empty path ends the process instead of resolving to the current folder.
  EXPECT_EXIT(long_path(""), testing::ExitedWithCode(2), "FATAL: GetFullPathName failed for ");
}
