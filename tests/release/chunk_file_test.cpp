/*
 * Tests chunk_file, which reads a file, reports content-defined chunks through a callback, and
 * fills in the whole-file 32-byte hash and the size. Each sized case checks the callback's chunks
 * against cut_in_memory, which runs find_cut and short_hash over the same bytes held in memory. It
 * then checks the chunk rules: contiguous offsets, lengths from 1 to 262144, and at least 16384
 * for every chunk but the last. The sizes sit around the 64 MiB read window, so cuts made across a
 * window refill must match the one-pass result exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "release/hash.h"
#include "release_fixtures.h"
#include "support/temp_dir.h"

namespace {

struct chunk_rec {
  uint64_t offset;
  uint32_t len;
  uint8_t id[16];
  bool operator==(const chunk_rec& o) const {
    return offset == o.offset && len == o.len && memcmp(id, o.id, 16) == 0;
  }
};

// Callback that records each chunk's offset, length and 16-byte id into the vector passed as ctx;
// the chunk bytes b are not kept.
void collect(uint64_t offset, const uint8_t* b, uint32_t len, const uint8_t* id, void* ctx) {
  chunk_rec r{offset, len, {}};
  memcpy(r.id, id, 16);
  static_cast<std::vector<chunk_rec>*>(ctx)->push_back(r);
}

// The whole buffer cut in one pass in memory: the definition chunk_file must match.
std::vector<chunk_rec> cut_in_memory(const uint8_t* data, uint64_t n) {
  std::vector<chunk_rec> out;
  for (uint64_t pos = 0; pos < n;) {
    // at_end is true because the whole remainder is in view, so the last chunk ends exactly at n.
    uint32_t len = find_cut(data + pos, n - pos, true);
    chunk_rec r{pos, len, {}};
    short_hash(data + pos, len, r.id);
    out.push_back(r);
    pos += len;
  }
  return out;
}

// Asserts that the chunks tile [0, size) with no gap or overlap and that every length respects the
// limits.
void expect_chunk_rules(const std::vector<chunk_rec>& chunks, uint64_t size) {
  uint64_t next = 0;
  for (size_t i = 0; i < chunks.size(); i++) {
    ASSERT_EQ(chunks[i].offset, next);
    ASSERT_GE(chunks[i].len, 1u);
    ASSERT_LE(chunks[i].len, 262144u);
    if (i + 1 < chunks.size()) {
      ASSERT_GE(chunks[i].len, 16384u) << "short chunk before the last";
    }
    next += chunks[i].len;
  }
  ASSERT_EQ(next, size);
}

struct chunked {
  bool ok;
  std::vector<chunk_rec> chunks;
  uint8_t hash[32];
  uint64_t size;
};

chunked run_chunk_file(const std::string& path) {
  // Value-initialized, so the hash and size read as zero if chunk_file does not write them.
  chunked c{};
  c.ok = chunk_file(path.c_str(), collect, &c.chunks, c.hash, &c.size);
  return c;
}

// One pseudo-random buffer a little over 64 MiB; the sizes below are prefixes of it.
const bytes& big_data() {
  // Seed 42 makes the bytes the same on every run; static, so the roughly 64 MiB is generated once
  // for all parameterized cases.
  static const bytes data = random_bytes_of((64u << 20) + 262144 + 4096, 42);
  return data;
}

class ChunkFileSizes : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ChunkFileSizes, SameAsOnePassInMemory) {
  const uint64_t size = GetParam();
  const bytes& data = big_data();
  ASSERT_LE(size, data.size());
  temp_dir dir;
  write_bytes_file(dir / "f.bin", bytes(data.begin(), data.begin() + size));

  chunked c = run_chunk_file(dir / "f.bin");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.size, size);
  uint8_t expected_hash[32];
  hash32_bytes(data.data(), size, expected_hash);
  EXPECT_EQ(memcmp(c.hash, expected_hash, 32), 0);
  std::vector<chunk_rec> reference = cut_in_memory(data.data(), size);
  EXPECT_EQ(c.chunks.size(), reference.size());
  // Compares every chunk's offset, length and id, in order.
  EXPECT_TRUE(c.chunks == reference);
  expect_chunk_rules(c.chunks, size);
}

// Around the 64 MiB read window: below, exactly at, just over and well over it; plus sizes
// around the chunk limits.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkFileSizes,
                         ::testing::Values(1, 16383, 16384, 16385, 65536, 65537, 262143, 262144, 262145,
                                           3000000, (64u << 20) - 3, 64u << 20, (64u << 20) + 5,
                                           (64u << 20) + 262144 + 4096));

TEST(ChunkFile, EmptyFile) {
  temp_dir dir;
  write_bytes_file(dir / "empty", {});
  chunked c = run_chunk_file(dir / "empty");
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(c.chunks.empty());
  EXPECT_EQ(c.size, 0u);
  uint8_t empty_hash[32];
  hash32_bytes("", 0, empty_hash);
  EXPECT_EQ(memcmp(c.hash, empty_hash, 32), 0);
}

TEST(ChunkFile, MissingFileTouchesNothing) {
  temp_dir dir;
  chunked c{};
  memset(c.hash, 0x5A, 32);
  c.size = 77;
  // The missing file makes chunk_file return false before any callback, and the preset 0x5A hash
  // and size 77 stay as they were.
  EXPECT_FALSE(chunk_file((dir / "missing").c_str(), collect, &c.chunks, c.hash, &c.size));
  EXPECT_TRUE(c.chunks.empty());
  EXPECT_EQ(c.size, 77u);
  EXPECT_EQ(c.hash[0], 0x5A);
  EXPECT_EQ(c.hash[31], 0x5A);
}

TEST(ChunkFile, OutputsAreOptional) {
  temp_dir dir;
  write_bytes_file(dir / "f", random_bytes_of(100000, 3));
  std::vector<chunk_rec> chunks;
  // Null hash and size pointers are accepted; only the callback's chunks are checked.
  EXPECT_TRUE(chunk_file((dir / "f").c_str(), collect, &chunks, nullptr, nullptr));
  expect_chunk_rules(chunks, 100000);
}

TEST(ChunkFile, RunWithoutCutPointsAcrossTheWindow) {
  // 64 MiB of zeros has no cut point: 256 chunks of exactly 262144 bytes, the last one ending at
  // the window's end; a few more bytes make one short tail chunk.
  temp_dir dir;
  bytes zeros((64u << 20) + 10, 0);
  write_bytes_file(dir / "z", zeros);
  chunked c = run_chunk_file(dir / "z");
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.chunks.size(), 257u);
  for (size_t i = 0; i < 256; i++) ASSERT_EQ(c.chunks[i].len, 262144u);
  EXPECT_EQ(c.chunks[256].len, 10u);
  // Equal bytes give equal ids wherever they lie.
  EXPECT_TRUE(memcmp(c.chunks[0].id, c.chunks[255].id, 16) == 0);
}

TEST(ChunkFile, InsertionMovesOnlyNearbyBoundaries) {
  bytes data = random_bytes_of(4u << 20, 9);
  bytes edited = data;
  // Inserts 3 bytes at the 2 MiB point of a 4 MiB buffer.
  edited.insert(edited.begin() + (2u << 20), {1, 2, 3});
  std::vector<chunk_rec> a = cut_in_memory(data.data(), data.size());
  std::vector<chunk_rec> b = cut_in_memory(edited.data(), edited.size());
  size_t shared = 0;
  for (const chunk_rec& x : a)
    for (const chunk_rec& y : b) shared += memcmp(x.id, y.id, 16) == 0;
  // Up to three of the original chunk ids may be lost near the insertion; chunks away from it keep
  // their bytes and so their ids.
  EXPECT_GE(shared + 3, a.size());
}

}  // namespace
