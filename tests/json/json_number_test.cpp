/*
 * Table-driven checks of how the JSON reader turns number text into a double. It is expected to
 * accept what strtod accepts: hex forms, infinities, NaN, a leading plus, bare dots and strtod's
 * wider white space. Values out of range become an infinity or zero, while text with nothing
 * numeric or with characters after the number is rejected. Each row is parsed as a whole document
 * and its value and sign bit are compared. Further tests read numbers inside containers and under
 * a locale whose decimal point is a comma.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "comma_locale.h"
#include "json_test_util.h"
#include "support/temp_dir.h"

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

struct number_row {
  std::string text;
  bool ok;
  // Not looked at when ok is false.
  double value = 0;
};

void expect_numbers(const number_row* rows, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const number_row& r = rows[i];
    SCOPED_TRACE(testing::PrintToString(r.text));
    json_tree root = parse(r.text);
    // ASSERT here leaves expect_numbers, so the first mismatch in acceptance ends the table;
    // SCOPED_TRACE names the row's text.
    ASSERT_EQ(root != nullptr, r.ok);
    if (!root) continue;
    ASSERT_EQ(root->type, json_number);
    if (std::isnan(r.value)) {
      EXPECT_TRUE(std::isnan(root->num)) << root->num;
    } else {
      EXPECT_EQ(root->num, r.value);
      // Equality alone cannot tell -0.0 from 0, so the sign bit is compared as well.
      EXPECT_EQ(std::signbit(root->num), std::signbit(r.value));
    }
  }
}
}  // namespace

TEST(json_number, reads_what_strtod_reads) {
  // Worked cases: 0xAbp-4 is 171 / 16 = 10.6875, and 0x0.0001p1020 is 2^-16 × 2^1020 = 2^1004. The
  // two 2.470328...e-324 rows sit just above and just below half the smallest subnormal, so one
  // rounds up to it and the other to zero. The rows with 400 zeros check that long mantissas still
  // honour the exponent.
  const number_row rows[] = {
      {"0", true, 0},
      {"-0", true, -0.0},
      {"+1", true, 1},
      {"007", true, 7},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"-.5e1", true, -5},
      {"1e3", true, 1000},
      {"1E+3", true, 1000},
      {"25e-1", true, 2.5},
      {"0.1", true, 0.1},
      {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
      {"1.7976931348623157e308", true, DBL_MAX},
      {"4.9e-324", true, 4.9e-324},
      {"0x10", true, 16},
      {"0X1P4", true, 16},
      {"0x.8", true, 0.5},
      {"-0x1.8p1", true, -3},
      {"0xAbp-4", true, 10.6875},
      {"Infinity", true, inf},
      {"-Infinity", true, -inf},
      {"+INF", true, inf},
      {"NaN", true, nan_value},
      {"-nan", true, nan_value},
      {"NaN(1a_)", true, nan_value},
      {"\f1", true, 1},          // strtod skips its own wider white space
      {"\v -2", true, -2},
      // Out of range: an infinity or zero, never a failure.
      {"1e999", true, inf},
      {"-1e999", true, -inf},
      {"1e-999", true, 0},
      {"-1e-999", true, -0.0},
      {"1" + std::string(400, '0'), true, inf},
      {"0." + std::string(400, '0') + "1", true, 0},
      {std::string(400, '0') + "1e-5", true, 1e-5},
      {"0." + std::string(400, '0') + "1e800", true, inf},
      {"1" + std::string(400, '0') + "e-800", true, 0},
      {"1e99999999999999999999", true, inf},
      {"1e-99999999999999999999", true, 0},
      {"0e99999999999", true, 0},
      {"0x1p99999", true, inf},
      {"0x1p-99999", true, 0},
      {"0x0.0001p1020", true, std::ldexp(1.0, 1004)},
      // Rounding at the edges of the range, as strtod rounds.
      {"2.4703282292062328e-324", true, 4.9e-324},
      {"2.4703282292062327e-324", true, 0},
      {"0x1.8p-1075", true, 4.9e-324},
      {"1.7976931348623158e308", true, DBL_MAX},
      {"1.7976931348623159e308", true, inf},
      {"0x1.fffffffffffff8p1023", true, inf},
      // Nothing a number can start with, or text left behind the number.
      {"-", false},
      {"+", false},
      {"--1", false},
      {"+-1", false},
      {".", false},
      {"e5", false},
      {".e5", false},
      {"1e", false},
      {"1e+", false},
      {"0x", false},
      {"0xg", false},
      {"1,5", false},
      {"1.5.", false},
      {"nan", false},           // 'n' can only start null
      {"infinit", false},
      {"NaN(", false},
      {"NaN(a-b)", false},
      {"x1", false},
  };
  expect_numbers(rows, std::size(rows));
}

TEST(json_number, values_inside_containers) {
  // A number ends at a comma or bracket, with white space allowed after it; 0x1p-1 is 1 × 2^-1 =
  // 0.5.
  json_tree root = parse("[1,-2.5e1 ,+.5\t,0x1p-1]");
  ASSERT_TRUE(root);
  const double want[] = {1, -25, 0.5, 0.5};
  const json_node* e = root->child;
  for (double w : want) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->num, w);
    e = e->next;
  }
  EXPECT_FALSE(parse("[1e]"));
  // Letters right after a complete number make the array fail, as they do at top level.
  EXPECT_FALSE(parse("[Infinityx]"));
  EXPECT_FALSE(parse("{\"a\":-}"));
}

TEST(json_number, decimal_point_ignores_the_process_locale) {
  temp_dir dir;
  if (!use_comma_decimal_locale(dir.path)) GTEST_SKIP() << "no locale with a ',' decimal point";
  json_tree root = parse(R"({"a":1.5,"b":[0.25,-1e-1,0x1.8p1,.5]})");
  // Both parses run while the comma locale is active. The C locale is restored before any
  // assertion, so a failed ASSERT cannot leave the process in that locale.
  json_tree comma = parse("2,75");
  use_c_locale();
  ASSERT_TRUE(root);
  EXPECT_EQ(json_get_number(root.get(), "a", 0), 1.5);
  const json_node* b = json_member(root.get(), "b");
  ASSERT_TRUE(b);
  const double want[] = {0.25, -0.1, 3, 0.5};
  const json_node* e = b->child;
  for (double w : want) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->num, w);
    e = e->next;
  }
  // "2,75" must still fail: in JSON the comma never acts as a decimal point, whatever the locale.
  EXPECT_FALSE(comma);
}
