/*
 * Checks the JSON string reader and writer against each other. Tables of quoted bodies go through
 * the shared parse helper and are compared byte for byte with what the parser stored.
 * json_put_string output is compared with expected text, then fed back through parse to show that
 * each nonzero byte survives a write and a read. Object keys are checked to decode the same way as
 * values.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_test_util.h"

using namespace std::string_literals;

TEST(json_string, escapes_decode_to_bytes) {
  struct row {
    std::string body;       // between the quotes of a JSON string
    bool ok;
    std::string bytes = "";  // the string read back, up to its first zero byte
  };
  const row rows[] = {
      {R"(plain)", true, "plain"},
      {R"(\"\\\/)", true, "\"\\/"},
      {R"(\b\f\n\r\t)", true, "\b\f\n\r\t"},
      {R"(\q\a\')", true, R"(\q\a\')"},                    // unknown escapes stay as written
      {"\x01\x1f\x7f\xC3\xA9\xFF\t", true, "\x01\x1f\x7f\xC3\xA9\xFF\t"},   // raw bytes pass unchecked
      {R"(\u0041\u00e9\u00E9)", true, "A\xC3\xA9\xC3\xA9"},
      {R"(\u007f\u0080\u07ff\u0800\uffff)", true, "\x7f\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {R"(\ud83d\ude00)", true, "\xF0\x9F\x98\x80"},
      {R"(\uD83D\uDE00)", true, "\xF0\x9F\x98\x80"},
      {R"(\udbff\udfff)", true, "\xF4\x8F\xBF\xBF"},
      {R"(\ud800)", true, "\xED\xA0\x80"},
      {R"(\ud800x)", true, "\xED\xA0\x80x"},
      {R"(\ud800\u0041)", true, "\xED\xA0\x80" "A"},
      {R"(\ud800\n)", true, "\xED\xA0\x80\n"},
      {R"(\ud800\ud800\udc00)", true, "\xED\xA0\x80\xF0\x90\x80\x80"},
      {R"(\udc00\ud800)", true, "\xED\xB0\x80\xED\xA0\x80"},
      {R"(\ud800\\udc00)", true, "\xED\xA0\x80\\udc00"},
      {R"(a\u0000b)", true, "a"},
      {R"(\u12)", false},
      {R"(\u12G4)", false},
      {R"(\u)", false},
      {R"(\ud800\u12)", false},
      {R"(\U0041)", true, R"(\U0041)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.body));
    json_tree root = parse("\"" + r.body + "\"");
    ASSERT_EQ(root != nullptr, r.ok);
    if (!root) continue;
    ASSERT_EQ(root->type, json_string);
    EXPECT_EQ(std::string(root->str), r.bytes);
  }
}

TEST(json_string, unterminated_strings_fail) {
  for (const std::string& text : {"\"abc"s, "\"abc\\"s, "\"abc\\\""s, "\"\\u00e"s, "[\"a]"s, "{\"k"s, "\""s}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(json_string, keys_are_decoded_like_values) {
  json_tree root = parse(R"({"\u00e9t\u00e9":1,"a\"b":2})");
  ASSERT_TRUE(root);
  EXPECT_EQ(json_get_number(root.get(), "\xC3\xA9t\xC3\xA9", 0), 1);
  EXPECT_EQ(json_get_number(root.get(), "a\"b", 0), 2);
}

namespace {
std::string quoted(const char* s) {
  byte_buf b{};
  json_put_string(&b, s);
  std::string out(reinterpret_cast<const char*>(b.data), b.len);
  buf_free(&b);
  return out;
}
}  // namespace

TEST(json_put_string, quotes_and_escapes) {
  struct row {
    const char* in;
    std::string out;
  };
  const row rows[] = {
      {nullptr, R"("")"},
      {"", R"("")"},
      {"\t\"\x01", R"("\t\"\u0001")"},
      {"\n\r\\", R"("\n\r\\")"},
      {"\b\f\x1f", R"("\u0008\u000c\u001f")"},
      {"/\x7f\xC3\xA9 ~", "\"/\x7f\xC3\xA9 ~\""},
      {"C:\\Games\\KALDRO", R"("C:\\Games\\KALDRO")"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in ? r.in : "(none)");
    EXPECT_EQ(quoted(r.in), r.out);
  }
}

TEST(json_put_string, appends_to_what_the_buffer_holds) {
  byte_buf b{};
  buf_append(&b, "{\"k\":", 5);
  json_put_string(&b, "v");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data), b.len), R"({"k":"v")");
  buf_free(&b);
}

// Byte zero is left out because it would end the C string passed to json_put_string; bytes 1
// through 255 must come back unchanged.
TEST(json_put_string, every_byte_reads_back_unchanged) {
  std::string all;
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  json_tree root = parse(quoted(all.c_str()));
  ASSERT_TRUE(root);
  ASSERT_EQ(root->type, json_string);
  EXPECT_EQ(std::string(root->str), all);
}
