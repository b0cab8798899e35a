/*
 * Tests the memory and text helpers. The must_ allocators and formatters hand back usable blocks,
 * hex_encode and hex_decode convert between bytes and hex text, and id_equal compares 16-byte ids.
 * next_line splits a writable buffer into lines through a cursor, and win32_error_text returns a
 * short non-empty text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/mem.h"

TEST(mem, alloc_of_zero_bytes_gives_a_usable_block) {
  // Even a zero-byte request returns a block that takes a one-byte write and can be freed.
  for (void* p : {must_alloc(0), must_zalloc(0), must_realloc(nullptr, 0)}) {
    ASSERT_NE(p, nullptr);
    *static_cast<char*>(p) = 1;
    free(p);
  }
}

TEST(mem, printf_and_strdup_make_exact_copies) {
  // The format gives ab, a dash, -3, a dash, then 7, so the sign of -3 shows up as a second dash.
  char* s = must_printf("%s-%d-%zu", "ab", -3, size_t{7});
  EXPECT_STREQ(s, "ab--3-7");
  char* d = must_strdup(s);
  EXPECT_STREQ(d, s);
  EXPECT_NE(d, s);
  free(s);
  free(d);
  char* empty = must_printf("%s", "");
  EXPECT_STREQ(empty, "");
  free(empty);
}

TEST(mem, hex_encode_writes_lower_case_and_a_zero) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xab, 0xCD, 0xff};
  char out[12];
  memset(out, 'x', sizeof out);
  // Output is two digits per byte plus a terminator: 11 bytes for 5 input bytes, which fits in the
  // 12-byte buffer.
  hex_encode(bytes, 5, out);
  EXPECT_STREQ(out, "000fabcdff");
  // With zero bytes, only the terminator is written.
  hex_encode(bytes, 0, out);
  EXPECT_STREQ(out, "");
}

TEST(mem, hex_decode_table) {
  struct row {
    const char* text;
    size_t n;
    bool ok;
    std::vector<uint8_t> written;   // bytes expected at the front of the output afterwards
  };
  const row rows[] = {
      {"", 0, true, {}},
      {"00ff", 2, true, {0x00, 0xff}},
      {"AbCd", 2, true, {0xab, 0xcd}},
      {"abc", 2, false, {}},         // wrong length writes nothing
      {"abcdef", 2, false, {}},
      {"12zz56", 3, false, {0x12}},  // bad pair 1: pair 0 is already written
      {"1234g6", 3, false, {0x12, 0x34}},
      {"x0", 1, false, {}},
      {"0 ", 1, false, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    uint8_t out[8];
    // 0xEE marks untouched bytes, so the check below sees exactly where writing stopped.
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(hex_decode(r.text, out, r.n), r.ok);
    for (size_t i = 0; i < r.written.size(); i++) EXPECT_EQ(out[i], r.written[i]) << i;
    // The byte just after the expected ones must still be 0xEE, so a failed decode wrote no
    // further.
    EXPECT_EQ(out[r.written.size()], 0xEE);
  }
}

TEST(mem, hex_decode_of_63_digits_for_32_bytes_writes_nothing) {
  std::string text(63, 'a');
  uint8_t out[32];
  memset(out, 0xEE, sizeof out);
  // 63 digits is one short of the 64 needed for 32 bytes; the length check fails before any byte
  // is written.
  EXPECT_FALSE(hex_decode(text.c_str(), out, 32));
  for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
}

TEST(mem, hex_round_trip_of_all_byte_values) {
  uint8_t bytes[256], back[256];
  for (int i = 0; i < 256; i++) bytes[i] = static_cast<uint8_t>(i);
  // 256 bytes need 512 digits plus the terminator.
  char text[513];
  hex_encode(bytes, 256, text);
  ASSERT_TRUE(hex_decode(text, back, 256));
  EXPECT_EQ(memcmp(bytes, back, 256), 0);
}

TEST(mem, id_equal_compares_all_sixteen_bytes) {
  uint8_t a[16] = {}, b[16] = {};
  EXPECT_TRUE(id_equal(a, b));
  // A difference in only the last byte is enough to make the ids unequal.
  b[15] = 1;
  EXPECT_FALSE(id_equal(a, b));
}

TEST(mem, next_line_table) {
  struct row {
    const char* text;
    std::vector<std::string> lines;
  };
  const row rows[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\r\nb", {"a\r", "b"}},   // only one carriage return is dropped
      {"\r", {""}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string text = r.text;
    // next_line advances the cursor through the buffer and returns lines inside it, so it works on
    // a writable copy.
    char* cursor = text.data();
    std::vector<std::string> got;
    while (char* line = next_line(&cursor)) got.emplace_back(line);
    EXPECT_EQ(got, r.lines);
    // Once the text is used up, further calls keep returning null.
    EXPECT_EQ(next_line(&cursor), nullptr);
  }
  char* none = nullptr;
  // A null cursor and a null pointer to a cursor both give null.
  EXPECT_EQ(next_line(&none), nullptr);
  EXPECT_EQ(next_line(nullptr), nullptr);
}

TEST(mem, error_text_is_not_empty) {
  const char* text = win32_error_text();
  // The text must exist and stay under 256 bytes even without an error being set up first.
  ASSERT_NE(text, nullptr);
  EXPECT_GT(strlen(text), 0u);
  EXPECT_LT(strlen(text), 256u);
}
