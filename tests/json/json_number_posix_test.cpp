// Compares the reader's numbers with glibc's strtod in the "C" locale over many generated texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <locale.h>
#include <string>

#include "json_test_util.h"

namespace {
// What a whole document made of this text must give, by strtod's reading of it.
bool expected_number(const std::string& text, locale_t c_locale, double* value) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') s++;
  char* end = nullptr;
  *value = strtod_l(s, &end, c_locale);
  // Nothing consumed means the text does not start with a number at all.
  if (end == s) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') end++;
  // After trailing white space the whole text must be used up, so "1 2" or "1x" counts as not a
  // number.
  return *end == 0;
}
}  // namespace

TEST(json_number_posix, agrees_with_strtod_in_the_c_locale) {
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  ASSERT_TRUE(c_locale);
  // A fixed seed makes the 100000 texts the same on every run.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state](uint32_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The high bits are taken because the low bits of this kind of generator repeat with short
    // periods.
    return static_cast<uint32_t>(state >> 33) % bound;
  };
  auto pick = [&next](std::initializer_list<const char*> options) {
    return std::string(options.begin()[next(static_cast<uint32_t>(options.size()))]);
  };
  auto digits = [&next](const char* set) {
    std::string d;
    // Gives 0 to 3 characters, so empty mantissas and exponents occur often.
    for (uint32_t n = next(4); n > 0; n--) d += set[next(static_cast<uint32_t>(strlen(set)))];
    return d;
  };
  const char noise[] = "0123456789.eE+-xXpPaAfFiInNtTyY()_ \f\v";
  int compared = 0;
  for (int i = 0; i < 100000; i++) {
    std::string text;
    if (i % 2) {
      // Number-shaped: sign, optional hex prefix, mantissa, exponent, and a stray tail.
      bool hex = next(3) == 0;
      const char* set = hex ? "0123456789abcdefABCDEF" : "0123456789";
      text = pick({"", "", " ", "\f"}) + pick({"", "", "+", "-", "--"}) + (hex ? pick({"0x", "0X"}) : "") +
             digits(set) + pick({"", ".", "."}) + digits(set);
      if (next(2)) text += pick({"e", "E", "p", "P"}) + pick({"", "+", "-"}) + digits("0123456789");
      // sizeof noise - 1 leaves out the array's terminating zero.
      if (next(2)) text += std::string(1, noise[next(sizeof noise - 1)]);
      if (next(8) == 0) text += pick({"inf", "INFINITY", "nan", "NaN(x_1)", "nan(", "infin"});
    } else {
      for (size_t n = 1 + next(10); n > 0; n--) text += noise[next(sizeof noise - 1)];
    }
    size_t first = text.find_first_not_of(" \t\n\r");
    // Texts that start like a string, container or literal take other paths.
    if (first == std::string::npos || strchr("\"[{tfn", text[first])) continue;
    double want = 0;
    bool ok = expected_number(text, c_locale, &want);
    json_tree root = parse(text);
    // The reader must accept exactly the texts strtod consumes in full.
    ASSERT_EQ(root != nullptr, ok) << testing::PrintToString(text);
    if (!ok) continue;
    compared++;
    ASSERT_EQ(root->type, json_number);
    // NaN never equals itself, so it is checked with isnan.
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(root->num)) << testing::PrintToString(text);
    } else {
      ASSERT_EQ(root->num, want) << testing::PrintToString(text);
    }
    // The sign bit is checked on its own so that -0 against 0 and the sign of a NaN must match
    // too.
    ASSERT_EQ(std::signbit(root->num), std::signbit(want)) << testing::PrintToString(text);
  }
  // Makes sure the filter did not skip so much that few texts were compared.
  EXPECT_GT(compared, 1000);
  freelocale(c_locale);
}
