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

uint32_t find_cut(const uint8_t* data, uint64_t n, bool at_end) {
  if (n < chunk_max_size && !at_end) return 0;
  if (n <= chunk_min_size) return (uint32_t)n;
  const uint32_t end = n < chunk_max_size ? (uint32_t)n : chunk_max_size;
  const uint32_t normal = end < chunk_normal_size ? end : chunk_normal_size;
  // The first chunk_min_size bytes are never hashed: no cut can fall there anyway.
  const uint64_t* g = gear.data();
  uint64_t h = 0;
  uint32_t i = chunk_min_size;
  for (; i < normal; i++) {
    h = (h << 1) + g[data[i]];
    if (!(h & mask_s)) return i;
  }
  if (end <= chunk_normal_size) return end;
  for (; i < end; i++) {
    h = (h << 1) + g[data[i]];
    if (!(h & mask_l)) return i;
  }
  return end;
}
