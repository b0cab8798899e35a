/*
 * Tests the kit containers: id_map keyed by 16-byte ids, name_map keyed by case-sensitive strings
 * that it copies, and string_list, a growing array of copied strings. Both maps work either after
 * their init call or when zero-initialised, and they double in size so that entries never pass
 * half the slots. Freeing a container resets it to zero capacity. make_id builds ids whose leading
 * 8 bytes can be shared by many ids or varied on purpose.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/maps.h"

namespace {
// An id made of two numbers: its first 8 bytes (little-endian) and its last 8.
void make_id(uint8_t* id, uint64_t home, uint64_t tail) {
  // Byte i holds bits 8i to 8i+7 of the number, so home 0 makes the first 8 bytes all zero.
  for (int i = 0; i < 8; i++) id[i] = static_cast<uint8_t>(home >> (8 * i));
  for (int i = 0; i < 8; i++) id[8 + i] = static_cast<uint8_t>(tail >> (8 * i));
}
}  // namespace

TEST(id_map, empty_map_finds_nothing) {
  id_map m;
  id_map_init(&m);
  uint8_t id[16] = {};
  EXPECT_FALSE(id_map_get(&m, id, nullptr));
  id_map_free(&m);
}

// 300 ids that share their first 8 bytes (once their home slot) spread over the table instead of
// filling one run, and every one is still found.
TEST(id_map, ids_sharing_their_first_bytes_spread_over_the_table) {
  // The map is zero-initialised instead of going through id_map_init, and put must treat that as
  // an empty map.
  id_map m{};
  uint8_t id[16];
  uint64_t lowest = ~0ull, highest = 0;
  for (uint64_t i = 0; i < 300; i++) {
    make_id(id, 0, i);
    // id_map_put returns the slot the id landed in; that value is used here to measure how widely
    // the ids spread.
    uint64_t slot = id_map_put(&m, id, static_cast<uint32_t>(i));
    lowest = slot < lowest ? slot : lowest;
    highest = slot > highest ? slot : highest;
  }
  // 300 entries fit under half of 1024 slots but not under half of 512, since 2 * 300 > 512.
  EXPECT_EQ(m.cap, 1024u);
  // Slots more than 600 apart show that the shared leading bytes did not pack the ids into one
  // contiguous run.
  EXPECT_GT(highest - lowest, 600u) << "one run from " << lowest;
  for (uint64_t i = 0; i < 300; i++) {
    make_id(id, 0, i);
    uint32_t v = 0;
    ASSERT_TRUE(id_map_get(&m, id, &v)) << i;
    EXPECT_EQ(v, i);
  }
  // Same leading bytes with an unused tail must miss.
  make_id(id, 0, 300);
  EXPECT_FALSE(id_map_get(&m, id, nullptr));
  id_map_free(&m);
}

TEST(id_map, grows_before_the_put_that_would_pass_half_load) {
  id_map m{};
  uint8_t id[16];
  for (uint64_t i = 0; i < 511; i++) {
    // Multiplying by 7919 gives each id different leading bytes.
    make_id(id, i * 7919, i);
    id_map_put(&m, id, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(m.cap, 1024u);
  make_id(id, 511 * 7919, 511);
  // The 512th entry fills exactly half of 1024 slots; 2 * 512 = 1024 is not over the capacity, so
  // the table does not grow.
  id_map_put(&m, id, 511);
  EXPECT_EQ(m.count, 512u);
  EXPECT_EQ(m.cap, 1024u);
  make_id(id, 512 * 7919, 512);
  // The 513th entry would give 2 * 513 = 1026 > 1024, so the table doubles before the insert.
  id_map_put(&m, id, 512);
  EXPECT_EQ(m.cap, 2048u);
  for (uint64_t i = 0; i <= 512; i++) {
    make_id(id, i * 7919, i);
    uint32_t v = 0;
    ASSERT_TRUE(id_map_get(&m, id, &v)) << i;
    EXPECT_EQ(v, i);
  }
  id_map_free(&m);
  // Free returns the struct to the zero state, with no keys pointer left behind.
  EXPECT_EQ(m.cap, 0u);
  EXPECT_EQ(m.keys, nullptr);
}

TEST(id_map, overwriting_put_still_grows_and_keeps_count) {
  id_map m{};
  uint8_t id[16];
  for (uint64_t i = 0; i < 512; i++) {
    make_id(id, i, i);
    id_map_put(&m, id, 1);
  }
  ASSERT_EQ(m.cap, 1024u);
  make_id(id, 3, 3);
  id_map_put(&m, id, 99);   // 2 * 512 + 2 > 1024
  EXPECT_EQ(m.cap, 2048u);
  // The key already existed, so the count stays at 512 even though the table grew.
  EXPECT_EQ(m.count, 512u);
  uint32_t v = 0;
  EXPECT_TRUE(id_map_get(&m, id, &v));
  EXPECT_EQ(v, 99u);
  id_map_free(&m);
}

TEST(name_map, put_get_overwrite_and_case) {
  name_map m;
  name_map_init(&m);
  // A null output pointer is accepted when only presence matters.
  EXPECT_FALSE(name_map_get(&m, "a", nullptr));
  name_map_put(&m, "Bin64/Game.exe", 1);
  name_map_put(&m, "bin64/game.exe", 2);
  // The empty string is a key of its own.
  name_map_put(&m, "", 3);
  name_map_put(&m, "Bin64/Game.exe", 4);
  // Two case spellings plus the empty key make 3; the repeated put overwrote its entry instead of
  // adding one.
  EXPECT_EQ(m.count, 3u);
  uint32_t v = 0;
  EXPECT_TRUE(name_map_get(&m, "Bin64/Game.exe", &v));
  EXPECT_EQ(v, 4u);
  EXPECT_TRUE(name_map_get(&m, "bin64/game.exe", &v));
  EXPECT_EQ(v, 2u);
  EXPECT_TRUE(name_map_get(&m, "", &v));
  EXPECT_EQ(v, 3u);
  // A prefix of a stored key does not match.
  EXPECT_FALSE(name_map_get(&m, "Bin64", nullptr));
  name_map_free(&m);
  EXPECT_EQ(m.cap, 0u);
}

TEST(name_map, keys_are_private_copies) {
  name_map m{};
  char key[] = "chunk";
  name_map_put(&m, key, 1);
  // Changing the caller's buffer after put must not change the stored key.
  key[0] = 'X';
  EXPECT_TRUE(name_map_get(&m, "chunk", nullptr));
  EXPECT_FALSE(name_map_get(&m, key, nullptr));
  name_map_free(&m);
}

TEST(name_map, growth_keeps_every_key) {
  name_map m{};
  for (uint32_t i = 0; i < 3000; i++) name_map_put(&m, ("f/" + std::to_string(i)).c_str(), i);
  EXPECT_EQ(m.count, 3000u);
  // 3000 entries need more than half of 4096 slots (2 * 3000 > 4096), so the table reached 8192.
  EXPECT_EQ(m.cap, 8192u);
  for (uint32_t i = 0; i < 3000; i++) {
    uint32_t v = 0;
    ASSERT_TRUE(name_map_get(&m, ("f/" + std::to_string(i)).c_str(), &v)) << i;
    EXPECT_EQ(v, i);
  }
  name_map_free(&m);
}

TEST(string_list, grows_16_then_doubles_with_private_copies) {
  string_list l{};
  char text[8];
  for (int i = 0; i < 16; i++) {
    snprintf(text, sizeof text, "s%d", i);
    string_list_push(&l, text);
  }
  EXPECT_EQ(l.cap, 16u);
  // The 17th push overflows the first 16 slots and doubles the capacity to 32.
  string_list_push(&l, "17th");
  EXPECT_EQ(l.cap, 32u);
  EXPECT_EQ(l.count, 17u);
  EXPECT_STREQ(l.items[0], "s0");
  EXPECT_STREQ(l.items[15], "s15");
  EXPECT_STREQ(l.items[16], "17th");
  string_list_free(&l);
  // string_list_free zeroes all three fields, leaving the list equal to a fresh string_list{}.
  EXPECT_EQ(l.items, nullptr);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.cap, 0u);
}
