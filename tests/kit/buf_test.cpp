/*
 * Checks the growable byte buffer. Capacity starts at 256 on the first nonzero append and doubles
 * until the content fits, reserve never shrinks it, integers are stored little-endian, and freeing
 * zeroes the record so it can be used again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kit/buf.h"

TEST(buf, capacity_grows_from_256_by_doubling) {
  struct row {
    uint64_t first, second;   // two appends into an empty buffer
    uint64_t cap;
  };
  // For example, 200 then 100 bytes need 300, which is past 256, so one doubling gives 512. 1000
  // plus 1000 needs 2000, so 256 doubles to 512, 1024 and then 2048. Appending zero bytes
  // allocates nothing.
  const row rows[] = {
      {0, 0, 0}, {1, 0, 256}, {256, 0, 256}, {257, 0, 512}, {300, 0, 512},
      {200, 100, 512}, {256, 1, 512}, {1000, 1000, 2048}, {4096, 1, 8192},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.first << "+" << r.second);
    std::vector<uint8_t> bytes(r.first + r.second, 0x5a);
    byte_buf b{};
    buf_append(&b, bytes.data(), r.first);
    buf_append(&b, bytes.data(), r.second);
    EXPECT_EQ(b.len, r.first + r.second);
    EXPECT_EQ(b.cap, r.cap);
    buf_free(&b);
  }
}

TEST(buf, reserve_keeps_len_and_content) {
  byte_buf b{};
  buf_push(&b, 7);
  // Reserving 600 doubles 256 to 512 and then 1024 instead of allocating exactly 600.
  buf_reserve(&b, 600);
  EXPECT_EQ(b.len, 1u);
  EXPECT_EQ(b.cap, 1024u);
  EXPECT_EQ(b.data[0], 7);
  buf_reserve(&b, 0);
  EXPECT_EQ(b.cap, 1024u);
  buf_free(&b);
  byte_buf empty{};
  buf_reserve(&empty, 0);
  EXPECT_EQ(empty.cap, 0u);
  EXPECT_EQ(empty.data, nullptr);
}

TEST(buf, integers_are_little_endian) {
  byte_buf b{};
  buf_put_u32(&b, 0x01020304u);
  buf_put_u64(&b, 0x1122334455667788ull);
  const std::vector<uint8_t> expected = {4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + b.len), expected);
  buf_free(&b);
}

TEST(buf, free_zeroes_the_record_and_allows_reuse) {
  byte_buf b{};
  buf_push(&b, 1);
  buf_free(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.cap, 0u);
  buf_free(&b);
  buf_push(&b, 2);
  EXPECT_EQ(b.cap, 256u);
  buf_free(&b);
}
