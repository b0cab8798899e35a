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

// Writes the 8 bytes ending at `at` so that the plain loop's first cut in a run of zeros is `at`.
void plant_cut(bytes& data, uint32_t at) {
  const uint64_t* gear = gear_table();
  const uint64_t mask = at < 65536 ? mask_small : mask_large;
  for (uint64_t c = 1;; c++) {
    uint64_t v = c * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 8; k++) data[at - 7 + k] = (uint8_t)(v >> (8 * k));
    uint64_t h = 0;
    for (uint32_t i = at >= 16384 + 64 ? at - 64 : 16384; i <= at; i++) h = (h << 1) + gear[data[i]];
    if ((h & mask) == 0 && plain_cut(data.data(), data.size(), true) == at) return;
  }
}

TEST(FindCutLanes, PlantedCutsAtLaneRoundAndMaskEdges) {
  struct planted {
    std::vector<uint32_t> cuts;   // planted in this order; the earliest is the expected cut
  };
  const planted cases[] = {
      {{16392}},          {{16384 + 2047}},   {{16384 + 2048}},   {{16384 + 2049}},
      {{16384 + 6149}},   {{16384 + 8191}},   {{16384 + 8192}},   {{65535}},
      {{65536}},          {{65537}},          {{65536 + 8191}},   {{65536 + 8192}},
      {{262143}},
      // A later lane that matches at an earlier step must not win over an earlier lane.
      {{16384 + 2048 + 100, 16384 + 1000}},
      {{16384 + 3 * 2048 + 10, 16384 + 2 * 2048 + 2000}},
      {{65536 + 3 * 2048, 65536 + 2047}},
  };
  for (const planted& c : cases) {
    bytes data(262144 + 100, 0);
    for (uint32_t at : c.cuts) plant_cut(data, at);
    const uint32_t expected = c.cuts.back();
    ASSERT_EQ(plain_cut(data.data(), data.size(), false), expected);
    EXPECT_EQ(find_cut(data.data(), data.size(), false), expected) << expected;
    // The same cut with the file ending just after it, and a few bytes later.
    EXPECT_EQ(find_cut(data.data(), expected + 1, true), expected) << expected;
    EXPECT_EQ(find_cut(data.data(), expected + 300, true), expected) << expected;
  }
}

}  // namespace
