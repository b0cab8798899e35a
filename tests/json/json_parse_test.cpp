/*
 * Checks which whole documents the JSON reader accepts and the shape of the tree it builds.
 * Containers keep document order and duplicate keys, getters look only at the first member with a
 * key, and text ends at a zero byte or a given length. Nesting is limited to 512 levels, even on
 * inputs far deeper and on a worker thread's stack, and strings of several megabytes are read.
 * Trees are held in json_tree, which owns what json_parse returns; parse builds one from a
 * std::string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "json_test_util.h"
#include "kit/workers.h"

using namespace std::string_literals;

TEST(json_parse, accepts_or_rejects_whole_documents) {
  struct row {
    std::string text;
    bool ok;
    // Only compared when ok is true.
    json_type type = json_null;   // of the root, when ok
  };
  // The three-byte prefix in the rows is accepted once, and only when a value follows it whole.
  // White space alone, a second value or a trailing comma makes the document fail.
  const row rows[] = {
      {"{}", true, json_object},
      {"\xEF\xBB\xBF{}", true, json_object},
      {"\xEF\xBB\xBF", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
      {"\xEF\xBB{}", false},
      {"", false},
      {" \t\r\n", false},
      {" \t\r\n[] \t\r\n", true, json_array},
      {"[ ]", true, json_array},
      {"{ \n\t}", true, json_object},
      {"\v{}", false},            // only space, tab, line feed and carriage return are white space
      {"{}\f", false},
      {"{} x", false},
      {"1 2", false},
      {"[] []", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"{\"a\":1 \"b\":2}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":}", false},
      {"{1:2}", false},
      {"{a:2}", false},
      {"[", false},
      {"]", false},
      {"[}", false},
      {"{]", false},
      {"true", true, json_bool},
      {"false", true, json_bool},
      {"null", true, json_null},
      {"truex", false},
      {"[truex]", false},
      {"nul", false},
      {"fals", false},
      {"True", false},
      {"\"x\"", true, json_string},
      {"-1.5e3", true, json_number},
      {"[1,\"a\",[],{},true,null]", true, json_array},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.text));
    json_tree root = parse(r.text);
    ASSERT_EQ(root != nullptr, r.ok);
    if (!root) continue;
    EXPECT_EQ(root->type, r.type);
    EXPECT_EQ(root->key, nullptr);
    // The root never carries a key or a sibling, whatever its type.
    EXPECT_EQ(root->next, nullptr);
  }
}

TEST(json_parse, empty_containers_have_no_children) {
  for (const char* text : {"[]", "{}", "[ \r\n\t ]", "{\t}"}) {
    json_tree root = parse(text);
    ASSERT_TRUE(root) << text;
    // An empty container has count 0 and no child list, even with white space inside.
    EXPECT_EQ(root->count, 0u);
    EXPECT_EQ(root->child, nullptr);
  }
}

TEST(json_parse, containers_keep_document_order_and_duplicate_keys) {
  json_tree root = parse(R"({"a":1,"a":"x","list":[true,false,null,"s",2],"inner":{"k":"v"}})");
  ASSERT_TRUE(root);
  // count counts members one by one, so both "a" members are included.
  ASSERT_EQ(root->count, 4u);
  const json_node* m = root->child;
  const char* keys[] = {"a", "a", "list", "inner"};
  for (const char* key : keys) {
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->key, key);
    m = m->next;
  }
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(root->child->next->type, json_string);

  const json_node* list = json_member(root.get(), "list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count, 5u);
  const json_type types[] = {json_bool, json_bool, json_null, json_string, json_number};
  const json_node* e = list->child;
  for (json_type t : types) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, t);
    EXPECT_EQ(e->key, nullptr);
    e = e->next;
  }
  EXPECT_EQ(e, nullptr);
  // Booleans are stored as 1 and 0.
  EXPECT_EQ(list->child->boolean, 1);
  EXPECT_EQ(list->child->next->boolean, 0);
  EXPECT_STREQ(json_get_string(json_member(root.get(), "inner"), "k", nullptr), "v");
}

TEST(json_getters, look_only_at_the_first_member_with_the_key) {
  json_tree root = parse(R"({"a":1,"a":"x","s":"text","n":2.5,"b":true,"f":false,"z":null})");
  ASSERT_TRUE(root);
  const json_node* obj = root.get();
  // The first "a" is a number, so the later string is never seen.
  EXPECT_STREQ(json_get_string(obj, "a", "def"), "def");
  EXPECT_EQ(json_get_number(obj, "a", 9), 1);
  EXPECT_EQ(json_member(obj, "a"), obj->child);

  EXPECT_STREQ(json_get_string(obj, "s", "def"), "text");
  EXPECT_EQ(json_get_string(obj, "n", nullptr), nullptr);
  EXPECT_EQ(json_get_string(obj, "missing", nullptr), nullptr);
  EXPECT_EQ(json_get_number(obj, "n", 0), 2.5);
  EXPECT_EQ(json_get_number(obj, "s", -1), -1);
  EXPECT_TRUE(json_get_bool(obj, "b", false));
  EXPECT_FALSE(json_get_bool(obj, "f", true));
  // null is not a bool, so the default comes back; a number with a false default returns false in
  // the same way.
  EXPECT_TRUE(json_get_bool(obj, "z", true));
  EXPECT_FALSE(json_get_bool(obj, "n", false));
  EXPECT_EQ(json_member(obj, "A"), nullptr);   // keys compare byte for byte
  // An empty key matches nothing here.
  EXPECT_EQ(json_member(obj, ""), nullptr);

  // Only objects have members.
  json_tree array = parse(R"([{"a":1}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(json_member(array.get(), "a"), nullptr);
  EXPECT_EQ(json_get_number(array.get(), "a", 7), 7);
  // A null object gives every getter its default.
  EXPECT_EQ(json_member(nullptr, "a"), nullptr);
  EXPECT_STREQ(json_get_string(nullptr, "a", "def"), "def");
  EXPECT_EQ(json_get_number(nullptr, "a", 3), 3);
  EXPECT_TRUE(json_get_bool(nullptr, "a", true));
}

TEST(json_parse, text_ends_at_an_embedded_zero_byte) {
  // The s suffix keeps the zero byte inside the std::string; the reader stops at it, so a complete
  // document before it parses and anything it cuts short fails.
  EXPECT_TRUE(parse("[1]\0garbage"s));
  EXPECT_TRUE(parse("{}\0}"s));
  EXPECT_FALSE(parse("\0{}"s));
  EXPECT_FALSE(parse("[1,\0 2]"s));
  EXPECT_FALSE(parse("\"ab\0cd\""s));
  EXPECT_FALSE(parse("{\"a\0\":1}"s));
  EXPECT_FALSE(parse("\"\\\0\""s));
  EXPECT_FALSE(parse("tr\0ue"s));
}

TEST(json_parse, every_truncation_of_a_document_fails) {
  const std::string doc =
      R"({"name":"x\u00e9\ud83d\ude00\n","list":[1,-2.5e3,true,false,null,[],{}],"o":{"k":"v"}})";
  ASSERT_TRUE(parse(doc));
  // Every proper prefix must fail, from the empty text up to the one missing only the final brace.
  for (size_t n = 0; n < doc.size(); n++) {
    EXPECT_FALSE(parse(doc.substr(0, n))) << doc.substr(0, n);
  }
}

TEST(json_parse, a_length_that_stops_inside_the_buffer_is_honoured) {
  const char text[] = "[1,2]]]]";
  // Length 5 covers "[1,2]" exactly; at length 6 one extra ']' is trailing text and fails.
  json_tree root(json_parse(text, 5));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->count, 2u);
  EXPECT_FALSE(json_tree(json_parse(text, 6)));
  // A null text with length 0 fails rather than parsing as empty.
  EXPECT_FALSE(json_tree(json_parse(nullptr, 0)));
}

namespace {
std::string nested_arrays(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Puts depth objects around 0, e.g. depth 2 gives {"k":{"k":0}}.
std::string nested_objects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; i++) text += "{\"k\":";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

// Follows first children down while they are containers; for nested_arrays(512, "1") it counts 512
// and stops at the number.
size_t depth_of(const json_node* node) {
  size_t depth = 0;
  for (; node && (node->type == json_array || node->type == json_object); node = node->child) depth++;
  return depth;
}
}  // namespace

TEST(json_parse, nesting_is_bounded_at_512_levels) {
  json_tree deepest = parse(nested_arrays(512, "1"));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(depth_of(deepest.get()), 512u);
  EXPECT_TRUE(parse(nested_objects(512)));

  EXPECT_FALSE(parse(nested_arrays(513)));
  EXPECT_FALSE(parse(nested_objects(513)));
  std::string one_more = "[";
  one_more += nested_objects(512);
  one_more += "]";
  // One array around 512 objects is 513 levels, so arrays and objects count toward the same limit.
  EXPECT_FALSE(parse(one_more));
}

TEST(json_parse, hostile_nesting_fails_without_exhausting_the_stack) {
  // Each text is 100000 levels deep, far past 512; the test only passes if the reader stops at the
  // limit and reports failure.
  const size_t n = 100000;
  EXPECT_FALSE(parse(std::string(n, '[')));
  EXPECT_FALSE(parse(nested_arrays(n)));
  EXPECT_FALSE(parse(nested_objects(n)));
  std::string mixed;
  for (size_t i = 0; i < n; i++) mixed += i % 2 ? "{\"a\":" : "[";
  EXPECT_FALSE(parse(mixed));
}

TEST(json_parse, deepest_document_parses_on_a_worker_thread) {
  // Documents are parsed on the update worker, whose stack is the platform's default.
  struct context {
    std::string text;
    bool ok;
  } ctx{nested_arrays(510, R"({"a":[true]})"), false};
  // The lambda captures nothing so it converts to a plain function pointer; the context travels
  // through p.
  run_workers(1, 1, [](uint64_t, int32_t, void* p) {
    auto* c = static_cast<context*>(p);
    json_tree root = parse(c->text);
    c->ok = root && depth_of(root.get()) == 512;
  }, &ctx);
  EXPECT_TRUE(ctx.ok);
}

TEST(json_parse, huge_strings) {
  // n is 8 << 20 = 8388608 bytes.
  const size_t n = 8u << 20;
  std::string unterminated = "\"";
  unterminated.append(n, 'x');
  json_tree plain = parse(unterminated + "\"");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->str), std::string(n, 'x'));

  std::string escaped = "[\"";
  // Each 8-character group decodes to 3 bytes, two for the escaped code point in UTF-8 and one for
  // the newline: 1048576 groups give 3145728 bytes.
  for (size_t i = 0; i < n / 8; i++) escaped += "\\u00e9\\n";
  escaped += "\"]";
  json_tree decoded = parse(escaped);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->count, 1u);
  EXPECT_EQ(strlen(decoded->child->str), n / 8 * 3);

  // An 8 MiB string with no closing quote must fail, as must an 8 MiB key whose object never
  // closes.
  EXPECT_FALSE(parse(unterminated));
  EXPECT_FALSE(parse("{\"" + std::string(n, 'k') + "\":1"));
}

// Freeing a null tree must be a no-op.
TEST(json_free, null_is_a_no_op) { json_free(nullptr); }
