// find_cut searches several spans side by side; these cases check that it finds exactly the cut
// of the plain byte-by-byte loop: on random data of many sizes and starts, and on cuts planted at
// the places where the side-by-side search changes lane, round or mask.
#include <gtest/gtest.h>

#include "release/hash.h"
#include "release_fixtures.h"

namespace {

constexpr uint64_t mask_small = 0xAAAAAAAAA0000000ull;
constexpr uint64_t mask_large = 0xAAAAAAA000000000ull;

// The cut rule as written: hash from offset 16384, the small mask below 65536, the large one from
// there, the end of the view when nothing matches.
uint32_t plain_cut(const uint8_t* data, uint64_t n, bool at_end) {
  if (n < 262144 && !at_end) return 0;
  if (n <= 16384) return (uint32_t)n;
  const uint32_t end = n < 262144 ? (uint32_t)n : 262144;
  const uint64_t* gear = gear_table();
  uint64_t h = 0;
  for (uint32_t i = 16384; i < end; i++) {
    h = (h << 1) + gear[data[i]];
    if ((h & (i < 65536 ? mask_small : mask_large)) == 0) return i;
  }
  return end;
}

TEST(FindCutLanes, SameAsPlainLoopOnRandomData) {
  // Hundreds of chunk starts over random bytes, each with a full view and with the end of the
  // file at a size drawn from 1 byte to past the maximum: tens of millions of positions.
  const bytes data = random_bytes_of(2u << 20, 77);
  uint64_t x = 12345;
  for (int i = 0; i < 400; i++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t start = (x >> 33) % (data.size() - 262144);
    const uint64_t size = 1 + (x >> 13) % 270000;
    const uint8_t* p = data.data() + start;
    ASSERT_EQ(find_cut(p, 262144, false), plain_cut(p, 262144, false)) << start;
    ASSERT_EQ(find_cut(p, size, true), plain_cut(p, size, true)) << start << " " << size;
  }
}

// Writes the 8 bytes ending at `at` so that the hash there, masked, is `masked`: 0 plants a cut
// (then the plain loop's first cut must be `at`), the top mask bit alone a near miss that a
// search testing only some of the mask bits would take for a cut (then the first cut must stay
// where it was). Marks that this one's bytes would change must come after it.
void plant(bytes& data, uint32_t at, uint64_t masked) {
  const uint64_t* gear = gear_table();
  const uint64_t mask = at < 65536 ? mask_small : mask_large;
  const uint32_t before = plain_cut(data.data(), data.size(), true);
  for (uint64_t c = 1;; c++) {
    uint64_t v = c * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 8; k++) data[at - 7 + k] = (uint8_t)(v >> (8 * k));
    uint64_t h = 0;
    for (uint32_t i = at >= 16384 + 64 ? at - 64 : 16384; i <= at; i++) h = (h << 1) + gear[data[i]];
    if ((h & mask) != masked) continue;
    if (plain_cut(data.data(), data.size(), true) == (masked == 0 ? at : before)) return;
  }
}

constexpr uint64_t near_miss = 1ull << 63;

TEST(FindCutLanes, PlantedCutsAtLaneRoundAndMaskEdges) {
  struct mark {
    uint32_t at;
    uint64_t masked;   // 0: a cut, near_miss: only the top mask bit set
  };
  struct planted {
    std::vector<mark> marks;   // planted in this order
    uint32_t expected;
  };
  const planted cases[] = {
      {{{16392, 0}}, 16392},
      {{{16384 + 4095, 0}}, 16384 + 4095},
      {{{16384 + 4096, 0}}, 16384 + 4096},
      {{{16384 + 4097, 0}}, 16384 + 4097},
      {{{16384 + 3 * 4096 + 5, 0}}, 16384 + 3 * 4096 + 5},
      {{{16384 + 16383, 0}}, 16384 + 16383},
      {{{16384 + 16384, 0}}, 16384 + 16384},
      {{{65535, 0}}, 65535},
      {{{65536, 0}}, 65536},
      {{{65537, 0}}, 65537},
      {{{65536 + 16383, 0}}, 65536 + 16383},
      {{{65536 + 16384, 0}}, 65536 + 16384},
      {{{262143, 0}}, 262143},
      // A later lane that matches at an earlier step must not win over an earlier lane.
      {{{16384 + 4096 + 100, 0}, {16384 + 1000, 0}}, 16384 + 1000},
      {{{16384 + 3 * 4096 + 10, 0}, {16384 + 2 * 4096 + 4000, 0}}, 16384 + 2 * 4096 + 4000},
      {{{65536 + 3 * 4096, 0}, {65536 + 4095, 0}}, 65536 + 4095},
      // Near misses before a cut: in another lane, in the same lane, in the block just before.
      // A mark changes the hash for 64 bytes after it, so close marks go in file order.
      {{{16384 + 5000, 0}, {16384 + 101, near_miss}}, 16384 + 5000},
      {{{16384 + 3000, 0}, {16384 + 4096 + 10, near_miss}}, 16384 + 3000},
      {{{16384 + 96, near_miss}, {16384 + 107, 0}}, 16384 + 107},
      {{{65536 + 7001, near_miss}, {65536 + 8990, near_miss}, {65536 + 9000, 0}}, 65536 + 9000},
  };
  for (const planted& c : cases) {
    bytes data(262144 + 100, 0);
    for (const mark& m : c.marks) plant(data, m.at, m.masked);
    ASSERT_EQ(plain_cut(data.data(), data.size(), false), c.expected);
    EXPECT_EQ(find_cut(data.data(), data.size(), false), c.expected) << c.expected;
    // The same cut with the file ending just after it, a few bytes later, and (where that is
    // later) 26384 bytes in, where the search runs its shorter rounds over the short file.
    for (uint64_t end : {c.expected + 1ull, c.expected + 300ull, 26384ull}) {
      if (end <= c.expected) continue;
      EXPECT_EQ(find_cut(data.data(), end, true), c.expected) << c.expected << " " << end;
    }
  }
}

}  // namespace
