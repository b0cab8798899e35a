#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/mem.h"
#include "release/hash.h"
#include "release_fixtures.h"
#include "support/temp_dir.h"

namespace {

std::string hex(const uint8_t* b, size_t n) {
  std::string s(2 * n, '\0');
  hex_encode(b, n, s.data());
  return s;
}

// The input of BLAKE3's published test vectors: byte i is i % 251.
bytes vector_input(size_t n) {
  bytes in(n);
  for (size_t i = 0; i < n; i++) in[i] = (uint8_t)(i % 251);
  return in;
}

struct blake3_vector {
  size_t len;
  const char* digest;
};

// From the official test_vectors.json (unkeyed hash, first 32 bytes).
const blake3_vector blake3_vectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3, PublishedVectorsWholeIncrementalAndShort) {
  for (const blake3_vector& v : blake3_vectors) {
    SCOPED_TRACE(v.len);
    bytes in = vector_input(v.len);
    uint8_t whole[32], streamed[32], prefix[16];
    hash32_bytes(in.data(), in.size(), whole);
    EXPECT_EQ(hex(whole, 32), v.digest);

    // Fed in uneven pieces, as a file arrives in reads of any size.
    file_hasher h;
    hasher_init(&h);
    for (size_t at = 0, step = 1; at < in.size(); at += step, step = step * 3 + 1)
      hasher_update(&h, in.data() + at, std::min(step, in.size() - at));
    hasher_final(&h, streamed);
    EXPECT_EQ(hex(streamed, 32), v.digest);

    // The short hash is the 16-byte prefix of the same digest.
    short_hash(in.data(), in.size(), prefix);
    EXPECT_EQ(hex(prefix, 16), std::string(v.digest, 32));
  }
}

TEST(HashFile, EqualsTheHashOfTheBytesAndFailsOnAMissingFile) {
  temp_dir dir;
  std::string content(3 * 1048576 + 17, 'x');
  write_text_file(dir / "f.bin", content);
  uint8_t want[32], got[32];
  uint64_t size = 0;
  hash32_bytes(content.data(), content.size(), want);
  ASSERT_TRUE(hash_file((dir / "f.bin").c_str(), got, &size));
  EXPECT_EQ(size, content.size());
  EXPECT_EQ(0, memcmp(want, got, 32));
  EXPECT_FALSE(hash_file((dir / "missing.bin").c_str(), got, nullptr));
}

TEST(GearTable, PublishedValues) {
  const uint64_t* gear = gear_table();
  EXPECT_EQ(gear[0], 0xC938F391DA1F0655ull);
  EXPECT_EQ(gear[1], 0x68C02483F7231EB8ull);
  EXPECT_EQ(gear[255], 0x60BE3A61FB82A1BBull);
}

// The cut rule recomputed from its definition, to check find_cut's position and masks.
uint32_t first_match(const uint8_t* data, uint32_t n) {
  const uint64_t* gear = gear_table();
  uint64_t h = 0;
  for (uint32_t i = 16384; i < n; i++) {
    h = (h << 1) + gear[data[i]];
    uint64_t mask = i < 65536 ? 0xAAAAAAAAA0000000ull : 0xAAAAAAA000000000ull;
    if ((h & mask) == 0) return i;
  }
  return n;
}

TEST(FindCut, NeedsMaximumOrEnd) {
  bytes data = random_bytes_of(300000, 1);
  EXPECT_EQ(find_cut(data.data(), 262143, false), 0u);
  EXPECT_EQ(find_cut(data.data(), 0, false), 0u);
  EXPECT_NE(find_cut(data.data(), 262144, false), 0u);
  EXPECT_EQ(find_cut(data.data(), 0, true), 0u);   // nothing left: the caller has stopped already
}

TEST(FindCut, ShortRemainderIsOneChunk) {
  bytes data = random_bytes_of(16384, 2);
  for (uint32_t n : {1u, 100u, 16383u, 16384u}) EXPECT_EQ(find_cut(data.data(), n, true), n);
}

TEST(FindCut, CutsAtTheMatchingByteWithBothMasks) {
  // Over many random inputs the cut is the byte whose hash step matched (that byte starts the
  // next chunk), from both the small and the large mask ranges; otherwise the maximum.
  int small_mask = 0, large_mask = 0, maximum = 0;
  for (uint64_t seed = 0; seed < 60; seed++) {
    bytes data = random_bytes_of(262144 + 1000, 100 + seed);
    uint32_t cut = find_cut(data.data(), data.size(), false);
    ASSERT_EQ(cut, first_match(data.data(), 262144)) << seed;
    ASSERT_GE(cut, 16384u);
    ASSERT_LE(cut, 262144u);
    if (cut < 65536) small_mask++;
    else if (cut < 262144) large_mask++;
    else maximum++;
  }
  EXPECT_GT(small_mask, 0);
  EXPECT_GT(large_mask, 0);
  (void)maximum;
}

TEST(FindCut, EndOfFileBelowNormalSize) {
  // With the end in view and at most 65536 bytes, a missing small-mask match makes one chunk.
  for (uint64_t seed = 0; seed < 20; seed++) {
    bytes data = random_bytes_of(40000, 500 + seed);
    uint32_t cut = find_cut(data.data(), data.size(), true);
    EXPECT_EQ(cut, first_match(data.data(), 40000));
  }
}

TEST(FindCut, RunWithoutCutPointsStopsAtMaximum) {
  bytes zeros(600000, 0);
  EXPECT_EQ(find_cut(zeros.data(), zeros.size(), false), 262144u);
  EXPECT_EQ(find_cut(zeros.data(), 200000, true), 200000u);
}

}  // namespace
