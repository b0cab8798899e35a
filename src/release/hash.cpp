// BLAKE3 wrappers and the chunk boundary rule (gear hash with normalized chunking).
#include "release/hash.h"

#include <array>
#include <vector>

#include "kit/file.h"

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

void hasher_init(file_hasher* h) { blake3_hasher_init(&h->state); }

void hasher_update(file_hasher* h, const void* bytes, size_t len) { blake3_hasher_update(&h->state, bytes, len); }

void hasher_final(file_hasher* h, uint8_t out32[32]) { blake3_hasher_finalize(&h->state, out32, 32); }

void short_hash(const void* bytes, size_t len, uint8_t out16[16]) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes, len);
  blake3_hasher_finalize(&h, out16, 16);
}

void hash32_bytes(const void* bytes, size_t len, uint8_t out32[32]) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes, len);
  blake3_hasher_finalize(&h, out32, 32);
}

bool hash_file(const char* path, uint8_t out32[32], uint64_t* size_out) {
  file_handle* f = open_read(path);
  if (!f) return false;
  file_hasher h;
  hasher_init(&h);
  std::vector<uint8_t> block(1 << 20);
  uint64_t n, total = 0;
  while ((n = file_read(f, block.data(), block.size())) > 0) {
    hasher_update(&h, block.data(), n);
    total += n;
  }
  uint64_t size = 0;
  bool whole = file_size(f, &size) && size == total;
  file_close(f);
  hasher_final(&h, out32);
  if (size_out) *size_out = total;
  return whole;
}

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

// The same search over four neighbouring spans at once: one stream alone waits on its own
// shift-and-add every byte, four independent ones keep the core busy. Rounds stay short so that
// little is scanned past the cut.
constexpr uint32_t lane_count = 4;
constexpr uint32_t lane_span = 2048;
constexpr uint32_t round_span = lane_count * lane_span;

// Where a round stopped at step t with at least one lane on a cut: the earliest cut among the
// lanes, which may be a later step of an earlier lane.
uint32_t resolve_round(const uint8_t* data, uint32_t from, uint32_t t, const uint64_t* h, uint64_t mask) {
  for (uint32_t j = 0;; j++) {
    uint32_t at = from + j * lane_span + t;
    if (!(h[j] & mask)) return at;
    uint32_t cut = scan_plain(data, at + 1, from + (j + 1) * lane_span, mask);
    if (cut) return cut;
  }
}

uint32_t scan_lanes(const uint8_t* data, uint32_t from, uint32_t to, uint64_t mask) {
  const uint64_t* g = gear.data();
  for (; to - from >= round_span; from += round_span) {
    const uint8_t* p = data + from;
    uint64_t h0 = hash_before(data, from);
    uint64_t h1 = hash_before(data, from + lane_span);
    uint64_t h2 = hash_before(data, from + 2 * lane_span);
    uint64_t h3 = hash_before(data, from + 3 * lane_span);
    uint32_t t = 0;
    for (; t < lane_span; t++) {
      h0 = h0 + h0 + g[p[t]];
      h1 = h1 + h1 + g[p[t + lane_span]];
      h2 = h2 + h2 + g[p[t + 2 * lane_span]];
      h3 = h3 + h3 + g[p[t + 3 * lane_span]];
      if (__builtin_expect(!(h0 & mask), 0)) break;
      if (__builtin_expect(!(h1 & mask), 0)) break;
      if (__builtin_expect(!(h2 & mask), 0)) break;
      if (__builtin_expect(!(h3 & mask), 0)) break;
    }
    if (t < lane_span) {
      const uint64_t h[lane_count] = {h0, h1, h2, h3};
      return resolve_round(data, from, t, h, mask);
    }
  }
  return scan_plain(data, from, to, mask);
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
