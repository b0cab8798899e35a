/*
 * Tests path normalisation on POSIX systems, where long_path and plain_path must give the same
 * result. Both turn backslashes into slashes, collapse repeated slashes and remove dot and dot-dot
 * segments. Relative input is resolved against the current folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/path.h"

namespace {
std::string take(char* s) {
  std::string out = s;
  free(s);
  return out;
}

std::string cwd() {
  char* c = getcwd(nullptr, 0);
  std::string out = c;
  free(c);
  return out;
}
}  // namespace

TEST(path_posix, long_path_table) {
  struct row {
    const char* in;
    std::string out;
  };
  // At the root, joining "/" with "/rel/x" would double the slash, so the prefix is empty there.
  const std::string here = cwd() == "/" ? "" : cwd();
  const row rows[] = {
      {"/Games/./a/../b/", "/Games/b"},
      {"\\Games\\x\\", "/Games/x"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/a/../..", "/"},
      {"/a//b///c", "/a/b/c"},
      {"/a/.", "/a"},
      {"/a/...", "/a/..."},
      {"rel/x", here + "/rel/x"},
      {".", cwd()},
      {"./", cwd()},
      {"/a/\xFF/b", "/a/\xEF\xBF\xBD/b"},   // invalid UTF-8 is replaced as on Windows
  };
  for (const row& r : rows) {
    EXPECT_EQ(take(long_path(r.in)), r.out) << r.in;
    // Both functions are checked against the same expected text.
    EXPECT_EQ(take(plain_path(r.in)), r.out) << r.in;
  }
}

TEST(path_posix, plain_path_of_an_empty_text_is_empty) { EXPECT_EQ(take(plain_path("")), ""); }
