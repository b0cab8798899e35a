/*
 * Tests the byte_reader cursor through read_u8, read_u16, read_u32, read_u64, read_bytes and
 * read_str. Values come out little-endian in call order, and each read advances pos by its size. A
 * read that does not fit sets the sticky failed flag without moving pos. Once failed, every later
 * read returns zero, a zero-filled destination or an empty heap string that the caller still
 * frees.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "release/manifest.h"

namespace {

TEST(ByteReader, ReadsLittleEndianInOrder) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                          0x0C, 0x0D, 0x0E, 0x0F, 0x03, 0x00, 'a',  'b',  'c'};
  // The initializer gives data, length, starting pos and failed flag, in that order.
  byte_reader r = {data, sizeof data, 0, false};
  EXPECT_EQ(read_u8(&r), 0x01);
  // Little-endian: the bytes 0x02 then 0x03 give 0x0302.
  EXPECT_EQ(read_u16(&r), 0x0302);
  EXPECT_EQ(read_u32(&r), 0x07060504u);
  EXPECT_EQ(read_u64(&r), 0x0F0E0D0C0B0A0908ull);
  // A string is a u16 byte count (here 3, 0) followed by that many bytes; the result is heap
  // memory the caller frees.
  char* s = read_str(&r);
  EXPECT_STREQ(s, "abc");
  free(s);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.pos, sizeof data);
}

TEST(ByteReader, ShortReadFailsAndStaysFailed) {
  const uint8_t data[] = {1, 2, 3};
  byte_reader r = {data, sizeof data, 0, false};
  // Four bytes are asked for and only three remain, so the read returns 0 and pos does not move
  // partway.
  EXPECT_EQ(read_u32(&r), 0u);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.pos, 0u);
  // Sticky: even a read that would fit now fails.
  EXPECT_EQ(read_u8(&r), 0);
  EXPECT_EQ(r.pos, 0u);
  uint8_t dest[2] = {9, 9};
  EXPECT_FALSE(read_bytes(&r, dest, 2));
  // A failed read_bytes zero-fills its destination, so the preset 9s are gone.
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(dest[1], 0);
  char* s = read_str(&r);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  free(s);
}

TEST(ByteReader, StringWhoseBytesDoNotFitLeavesPositionAfterCount) {
  const uint8_t data[] = {5, 0, 'a', 'b'};
  byte_reader r = {data, sizeof data, 0, false};
  char* s = read_str(&r);
  EXPECT_STREQ(s, "");
  EXPECT_TRUE(r.failed);
  // The count 5 was consumed (pos 2), but only 2 bytes follow, so the string read fails after the
  // count.
  EXPECT_EQ(r.pos, 2u);
  free(s);
}

TEST(ByteReader, StringKeepsBytesAsTheyAre) {
  const uint8_t data[] = {3, 0, 'a', 0, 'b', 0, 0};
  byte_reader r = {data, sizeof data, 0, false};
  char* s = read_str(&r);
  // Embedded zero bytes are kept; the count, not a terminator, bounds the string.
  EXPECT_EQ(memcmp(s, "a\0b\0", 4), 0);
  free(s);
  char* empty = read_str(&r);
  EXPECT_STREQ(empty, "");
  free(empty);
  EXPECT_FALSE(r.failed);
}

TEST(ByteReader, ExactFitAndHugeRequest) {
  const uint8_t data[] = {1, 2, 3, 4};
  byte_reader r = {data, sizeof data, 0, false};
  uint8_t dest[4];
  EXPECT_TRUE(read_bytes(&r, dest, 4));
  // After an exact-fit read has used every byte, even one more byte fails.
  EXPECT_EQ(read_u8(&r), 0);
  EXPECT_TRUE(r.failed);
  byte_reader r2 = {data, sizeof data, 2, false};
  EXPECT_EQ(read_u64(&r2), 0u);   // no wrap-around in the bounds check
  EXPECT_TRUE(r2.failed);
}

}  // namespace
