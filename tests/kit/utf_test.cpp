/*
 * Tests the UTF-8 and UTF-16 conversions. Valid text round-trips unchanged, while invalid,
 * overlong or truncated sequences and unpaired surrogates become U+FFFD. A null input ends the
 * process with exit code 2.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kit/utf.h"

namespace {
std::u16string to16(const char* s) {
  char16_t* w = utf8_to_utf16(s);
  std::u16string out = w;
  free(w);
  return out;
}

std::string to8(const char16_t* s) {
  char* u = utf16_to_utf8(s);
  std::string out = u;
  free(u);
  return out;
}
}  // namespace

TEST(utf, round_trip_of_valid_text) {
  const char* texts[] = {"", "abc", "\xC4\x90\xC3\xA0ng kh\xE1\xBB\x9Fi \xC4\x91\xE1\xBB\x99ng", "\xF0\x9F\x98\x80 x",
                         "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
  for (const char* t : texts) EXPECT_EQ(to8(to16(t).c_str()), t);
  // A 4-byte sequence becomes a surrogate pair of two UTF-16 units.
  EXPECT_EQ(to16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(to16("\xC4\x90"), std::u16string{0x0110});
}

TEST(utf, invalid_utf8_becomes_replacement_characters) {
  struct row {
    const char* in;
    std::u16string out;
  };
  const row rows[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\x80", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},            // cut short at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong
  };
  // Each bad byte or cut-off sequence gives its own replacement, and the valid letters around it
  // survive.
  for (const row& r : rows) EXPECT_EQ(to16(r.in), r.out) << r.in;
  // An encoded surrogate never comes through as one; how many replacements it gives is the
  // platform converter's business.
  for (const char* in : {"\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80"}) {
    std::u16string out = to16(in);
    EXPECT_FALSE(out.empty());
    // The output may have any length, but it must not be empty and must consist only of U+FFFD.
    for (char16_t c : out) EXPECT_EQ(c, 0xFFFD) << in;
  }
}

TEST(utf, unpaired_surrogates_become_replacement_characters) {
  const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
  const char16_t lone_low[] = {0xDC00, 0};
  // A lone high surrogate is replaced by itself alone, and the letters on both sides come through.
  EXPECT_EQ(to8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to8(lone_low), "\xEF\xBF\xBD");
}

TEST(utf, conversion_of_nothing_is_fatal) {
  EXPECT_EXIT(utf8_to_utf16(nullptr), testing::ExitedWithCode(2), "FATAL: utf8->utf16 failed");
  EXPECT_EXIT(utf16_to_utf8(nullptr), testing::ExitedWithCode(2), "FATAL: utf16->utf8 failed");
}
