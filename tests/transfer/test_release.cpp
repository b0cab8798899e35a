/*
 * Builds the in-memory releases declared in the header. Each chunk's raw bytes come from a
 * xorshift generator seeded by the chunk's index. They are compressed with zstd at level 1 and
 * appended to their bundle's file after any filler gap, and the manifest is repointed at the
 * vectors after every addition. Raw bytes are never stored: release_chunk_raw regenerates them
 * from the same seed.
 */
#include "transfer/test_release.h"

#include <zstd.h>

#include "release/hash.h"
#include "kit/mem.h"
#include "support/temp_dir.h"

namespace {
std::string pseudo_random(uint32_t seed, uint32_t len) {
  std::string s(len, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (uint32_t i = 0; i < len; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = (char)(x >> 24);
  }
  return s;
}

// Runs after every push_back because the vectors may reallocate, which would leave m pointing at
// freed storage; count and cap both equal the size.
void release_view(test_release* r) {
  r->m.bundles = r->bundles.data();
  r->m.bundle_count = r->m.bundle_cap = (uint32_t)r->bundles.size();
  r->m.chunks = r->chunks.data();
  r->m.chunk_count = r->m.chunk_cap = (uint32_t)r->chunks.size();
}
}  // namespace

std::string release_chunk_raw(const test_release& r, uint32_t i) {
  return pseudo_random(i, r.chunks[i].raw);
}

uint32_t release_add_chunk(test_release* r, uint32_t b, uint32_t raw_len, uint64_t gap_before) {
  if (b == r->bundles.size()) {
    manifest_bundle nb = {};
    std::string seed = "bundle " + std::to_string(b);
    short_hash(seed.data(), seed.size(), nb.id);
    r->bundles.push_back(nb);
    r->files.emplace_back();
  }
  // The index doubles as the generator seed, which is what lets release_chunk_raw rebuild the same
  // bytes.
  uint32_t index = (uint32_t)r->chunks.size();
  std::string raw = pseudo_random(index, raw_len);
  std::string comp(ZSTD_compressBound(raw.size()), '\0');
  comp.resize(ZSTD_compress(comp.data(), comp.size(), raw.data(), raw.size(), 1));
  std::string& file = r->files[b];
  file.append(gap_before, '\x5A');
  manifest_chunk c = {};
  short_hash(raw.data(), raw.size(), c.id);
  c.raw = raw_len;
  c.comp = (uint32_t)comp.size();
  c.bundle = b;
  c.offset = file.size();
  file += comp;
  r->bundles[b].size = file.size();
  r->chunks.push_back(c);
  release_view(r);
  return index;
}

std::string release_bundle_path(const test_release& r, uint32_t b) {
  char hex[33];
  hex_encode(r.bundles[b].id, 16, hex);
  return std::string("/") + hex + ".bundle";
}

void release_write(const test_release& r, const std::string& folder) {
  for (uint32_t b = 0; b < r.bundles.size(); b++) write_text_file(folder + release_bundle_path(r, b), r.files[b]);
}
