/*
 * Builds the inputs the release tests share: deterministic byte streams, a manifest filled field
 * by field in memory, and manifest files in the layout that wrap_payload writes and payload_of
 * reads back. fixture_manifest fills the chunks before it adds files, because fixture_add_file
 * sums each file's size from the raw sizes of the chunks it lists. Failures inside these helpers
 * surface as gtest failures of the calling test.
 */
#include "release_fixtures.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <zstd.h>

#include "kit/mem.h"
#include "release/hash.h"

bytes random_bytes_of(size_t n, uint64_t seed) {
  bytes out(n);
  uint64_t x = seed;
  // Each step yields eight bytes and the last copy is cut short when n is not a multiple of eight:
  // n = 13 copies 8 bytes at i = 0 and 5 at i = 8, and n = 0 returns an empty vector.
  for (size_t i = 0; i < n; i += 8) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    memcpy(&out[i], &z, n - i < 8 ? n - i : 8);
  }
  return out;
}

void fixture_add_file(manifest* m, const char* path, uint8_t mode, const char* overlay,
                      const std::vector<uint32_t>& chunks) {
  // Grows the array by exactly one entry per call, and file_cap is set equal to file_count below,
  // so the manifest never holds spare slots.
  m->files = (manifest_file*)must_realloc(m->files, sizeof(manifest_file) * (m->file_count + 1));
  manifest_file& f = m->files[m->file_count++];
  memset(&f, 0, sizeof f);
  f.path = must_strdup(path);
  f.mode = mode;
  f.overlay = overlay ? must_strdup(overlay) : nullptr;
  f.size = 0;
  f.nchunks = (uint32_t)chunks.size();
  f.chunks = (uint32_t*)must_alloc(sizeof(uint32_t) * chunks.size());
  // Every index must already be valid in m->chunks. A chunk listed twice counts twice, so {0, 1,
  // 0} in the fixture gives 20000 + 20001 + 20000 = 60001.
  for (size_t i = 0; i < chunks.size(); i++) {
    f.chunks[i] = chunks[i];
    f.size += m->chunks[chunks[i]].raw;
  }
  // The fill uses the count after the increment, so the first file gets 0x41 in all 32 bytes and
  // the second gets 0x42, giving each file its own hash.
  memset(f.blake3, 0x40 + (int)m->file_count, 32);
  m->file_cap = m->file_count;
}

void fixture_manifest(manifest* m) {
  // Zeroes the whole struct first, so m must not already own allocations; anything it held is
  // dropped, not freed.
  memset(m, 0, sizeof *m);
  m->release = must_strdup("2024.11.05-r3");
  m->project = must_strdup("solmera");
  m->build = 4711;
  m->marker = must_strdup("Bản cập nhật");
  m->created = 0x0123456789ABCDEFull;
  m->launch.cwd = must_strdup("Bin64");
  m->launch.exe = must_strdup("Game.exe");
  m->launch.exe_7acc = must_strdup("Game7.exe");
  m->launch.args = must_strdup("-fullscreen -lang vi");
  string_list_push(&m->launch.block_while_running, "Game.exe");
  string_list_push(&m->launch.block_while_running, "Game7.exe");
  m->bundle_count = m->bundle_cap = 2;
  m->bundles = (manifest_bundle*)must_zalloc(sizeof(manifest_bundle) * 2);
  for (uint32_t i = 0; i < 2; i++) {
    memset(m->bundles[i].id, 0xB0 + (int)i, 16);
    m->bundles[i].size = 1000000 + i;
  }
  m->chunk_count = m->chunk_cap = 3;
  m->chunks = (manifest_chunk*)must_zalloc(sizeof(manifest_chunk) * 3);
  for (uint32_t i = 0; i < 3; i++) {
    manifest_chunk& c = m->chunks[i];
    memset(c.id, 0xC0 + (int)i, 16);
    c.raw = 20000 + i;
    c.comp = 9000 + i;
    c.bundle = i % 2;
    // Chunk 1 lands at 4294967373 and chunk 2 lands further past 2^32, so the 64-bit offset field
    // is exercised; chunk 0 sits at 77.
    c.offset = 0x100000000ull * i + 77;
  }
  // The three files cover one mode each, a backslash path, an overlay name and a repeated chunk.
  fixture_add_file(m, "Bin64/Game.exe", file_mode_release, nullptr, {0, 1, 0});
  fixture_add_file(m, "Data\\config.ini", file_mode_seed, nullptr, {2});
  fixture_add_file(m, "Data/overlay/vi.pak", file_mode_overlay, "vi", {1});
  string_list_push(&m->ignore, "Logs/*");
  string_list_push(&m->ignore, "*.dmp");
}

bytes manifest_file_bytes(const manifest* m) {
  byte_buf b = {};
  // If the write fails the test is marked failed, but the bytes buffered so far are still
  // returned.
  EXPECT_TRUE(manifest_write(m, 3, &b));
  bytes out(b.data, b.data + b.len);
  buf_free(&b);
  return out;
}

bytes payload_of(const bytes& file) {
  uint32_t raw;
  // Takes the raw size from bytes 8 to 11 and decompresses the frame after the 32-byte header, so
  // the file must be at least 32 bytes. A zstd error code never equals raw, so a bad frame fails
  // the expectation.
  memcpy(&raw, &file[8], 4);
  bytes out(raw);
  size_t got = ZSTD_decompress(out.data(), raw, file.data() + 32, file.size() - 32);
  EXPECT_EQ(got, raw);
  return out;
}

bytes wrap_payload(const bytes& payload, uint16_t format, uint16_t chunking) {
  bytes frame(ZSTD_compressBound(payload.size()));
  size_t comp = ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 3);
  frame.resize(comp);
  // Header: four tag bytes, then format, chunking, raw size and compressed size, little-endian, at
  // offsets 4, 6, 8 and 12; the payload's short hash goes at 16, and the frame is appended at 32.
  bytes out(32);
  memcpy(&out[0], "ZRQM", 4);
  out[4] = (uint8_t)format;
  out[5] = (uint8_t)(format >> 8);
  out[6] = (uint8_t)chunking;
  out[7] = (uint8_t)(chunking >> 8);
  uint32_t raw = (uint32_t)payload.size(), c = (uint32_t)comp;
  for (int i = 0; i < 4; i++) {
    out[8 + i] = (uint8_t)(raw >> (8 * i));
    out[12 + i] = (uint8_t)(c >> (8 * i));
  }
  short_hash(payload.data(), payload.size(), &out[16]);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

void write_bytes_file(const std::string& path, const bytes& content) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f != nullptr) << path;
  // fwrite is skipped for empty content, so a zero-length file is still created. The ASSERT macros
  // return only from this helper, not from the calling test.
  size_t written = content.empty() ? 0 : fwrite(content.data(), 1, content.size(), f);
  ASSERT_EQ(written, content.size());
  fclose(f);
}
