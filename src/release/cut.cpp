// The chunk boundary rule: a gear hash with normalized chunking, searched over several spans at
// once.
#include <array>

#include "release/hash.h"

namespace {

// A position is a cut point when the rolling hash ANDed with the mask in force is zero: the
// stricter mask from the minimum to the normal size, the looser one from there to the maximum.
constexpr uint64_t mask_s = 0xAAAAAAAAA0000000ull;
constexpr uint64_t mask_l = 0xAAAAAAA000000000ull;

// The first 256 outputs of SplitMix64 from the state 0x4E555841. Computed at compile time, so
// there is nothing to build at run time and nothing to race on.
constexpr std::array<uint64_t, 256> make_gear_table() {
  std::array<uint64_t, 256> gear{};
  uint64_t x = 0x4E555841u;
  for (uint64_t& g : gear) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    g = z ^ (z >> 31);
  }
  return gear;
}

constexpr std::array<uint64_t, 256> gear = make_gear_table();

}  // namespace

const uint64_t* gear_table(void) { return gear.data(); }

namespace {

// The hash at a position depends only on the 64 bytes up to it: each step shifts the older
// contributions one bit further out, so after 64 steps they are gone. A scan may therefore start
// anywhere, 64 bytes early, and hold exactly the value of the plain loop from chunk_min_size.
uint64_t hash_before(const uint8_t* data, uint32_t at) {
  uint32_t i = at >= chunk_min_size + 64 ? at - 64 : chunk_min_size;
  uint64_t h = 0;
  for (; i < at; i++) h = (h << 1) + gear[data[i]];
  return h;
}

// The plain loop over [from, to): the first cut position, or 0 when there is none (no cut can
// fall at 0).
uint32_t scan_plain(const uint8_t* data, uint32_t from, uint32_t to, uint64_t mask) {
  uint64_t h = hash_before(data, from);
  for (uint32_t i = from; i < to; i++) {
    h = (h << 1) + gear[data[i]];
    if (!(h & mask)) return i;
  }
  return 0;
}

// The search runs over several neighbouring spans ("lanes") at once: one stream alone waits on
// its own shift-and-add every byte, independent ones keep the core busy. Rounds stay short so that
// little is scanned past the cut.
//
// Within a block of block_steps bytes a lane holds its hash shifted left by the steps still to go
// in the block, so a step is a single add from a table shifted by that much, and the shift happens
// once per block. The shifted value has lost its top bits, so each step tests only the mask bits
// that survive the shift: a necessary condition, rarely true by chance, after which the block is
// checked exactly by the plain loop. The two test masks suffice because the masks' bits alternate.
constexpr uint32_t lane_count = 4;
constexpr uint32_t block_steps = 2;

constexpr std::array<std::array<uint64_t, 256>, block_steps> make_shifted_gear() {
  std::array<std::array<uint64_t, 256>, block_steps> t{};
  for (uint32_t s = 0; s < block_steps; s++)
    for (uint32_t b = 0; b < 256; b++) t[s][b] = gear[b] << s;
  return t;
}

constexpr std::array<std::array<uint64_t, 256>, block_steps> shifted_gear = make_shifted_gear();

// The plain loop over one block of every lane of a round, for a block that set off the test:
// the earliest cut in file order (0 when the test was set off by chance), and each lane's exact
// hash at the block's end to go on from.
struct block_check {
  uint32_t cut;
  uint64_t h[lane_count];
};

template <uint32_t lane_span>
block_check check_block(const uint8_t* data, uint32_t from, uint32_t t, uint64_t mask) {
  block_check r = {};
  for (uint32_t j = 0; j < lane_count; j++) {
    uint32_t at = from + j * lane_span + t;
    uint64_t h = hash_before(data, at);
    for (uint32_t k = 0; k < block_steps; k++) {
      h = (h << 1) + gear[data[at + k]];
      if (h & mask) continue;
      // No lane cuts before this block (the test is a necessary condition), and earlier lanes
      // did not cut in it; they may still cut after it, and those cuts come first in the file.
      r.cut = at + k;
      for (uint32_t e = 0; e < j; e++) {
        uint32_t earlier = scan_plain(data, from + e * lane_span + t + block_steps, from + (e + 1) * lane_span, mask);
        if (earlier) {
          r.cut = earlier;
          break;
        }
      }
      return r;
    }
    r.h[j] = h;
  }
  return r;
}

// Scans whole rounds of lane_count * lane_span bytes from `from` on; returns the cut, or 0 with
// *from moved past the rounds done when none of them holds one. Kept out of line, so that each
// instance has every register to itself.
template <uint32_t lane_span>
__attribute__((noinline)) uint32_t scan_rounds(const uint8_t* data, uint32_t* from_io, uint32_t to, uint64_t mask) {
  static_assert(lane_span % block_steps == 0 && lane_span >= 64);
  constexpr uint32_t round_span = lane_count * lane_span;
  const uint64_t test_even = mask << (block_steps - 2), test_odd = mask << (block_steps - 1);
  const uint64_t* g = gear.data();
  uint32_t from = *from_io;
  for (; to - from >= round_span; from += round_span) {
    // Each lane starts 64 bytes early, with no test: that fills its hash exactly. Only the very
    // first lane of a search may start where hashing starts, with nothing before it.
    uint64_t h[lane_count];
    const uint8_t* p = data + from - 64;
#pragma GCC unroll 8
    for (uint32_t j = 0; j < lane_count; j++) h[j] = 0;
    for (uint32_t t = 0; t < 64; t++) {
#pragma GCC unroll 8
      for (uint32_t j = 0; j < lane_count; j++) h[j] = h[j] * 2 + g[p[t + j * lane_span]];
    }
    if (from < chunk_min_size + 64) h[0] = hash_before(data, from);
    p = data + from;
    for (uint32_t t = 0; t < lane_span; t += block_steps) {
#pragma GCC unroll 8
      for (uint32_t j = 0; j < lane_count; j++) h[j] <<= block_steps;
#pragma GCC unroll 8
      for (uint32_t k = 0; k < block_steps; k++) {
        const uint32_t shift = block_steps - 1 - k;
        const uint64_t* table = shifted_gear[shift].data();
        const uint64_t test = shift & 1 ? test_odd : test_even;
#pragma GCC unroll 8
        for (uint32_t j = 0; j < lane_count; j++) h[j] += table[p[t + k + j * lane_span]];
#pragma GCC unroll 8
        for (uint32_t j = 0; j < lane_count; j++) {
          if (__builtin_expect(!(h[j] & test), 0)) goto check;
        }
      }
      continue;
    check:
      block_check exact = check_block<lane_span>(data, from, t, mask);
      if (exact.cut) return exact.cut;
#pragma GCC unroll 8
      for (uint32_t j = 0; j < lane_count; j++) h[j] = exact.h[j];
    }
  }
  *from_io = from;
  return 0;
}

// Long rounds while they fit, shorter ones for what is left, the plain loop for the rest.
uint32_t scan_lanes(const uint8_t* data, uint32_t from, uint32_t to, uint64_t mask) {
  uint32_t cut = scan_rounds<4096>(data, &from, to, mask);
  if (!cut) cut = scan_rounds<512>(data, &from, to, mask);
  return cut ? cut : scan_plain(data, from, to, mask);
}

}  // namespace

uint32_t find_cut(const uint8_t* data, uint64_t n, bool at_end) {
  if (n < chunk_max_size && !at_end) return 0;
  if (n <= chunk_min_size) return (uint32_t)n;
  const uint32_t end = n < chunk_max_size ? (uint32_t)n : chunk_max_size;
  const uint32_t normal = end < chunk_normal_size ? end : chunk_normal_size;
  // The first chunk_min_size bytes are never hashed: no cut can fall there anyway.
  uint32_t cut = scan_lanes(data, chunk_min_size, normal, mask_s);
  if (cut) return cut;
  if (end <= chunk_normal_size) return end;
  cut = scan_lanes(data, chunk_normal_size, end, mask_l);
  return cut ? cut : end;
}
