/*
 * Implements the publisher tests' helpers. Deterministic data comes from one seeded mixing
 * generator, files go through the kit's file functions, and release options and publishing are
 * wrapped so refusals fail the calling test with the problem list. pub_read_back rebuilds every
 * file from the bundles with zstd and short_hash, independent of the tool's verify code, and
 * pub_expect_refused publishes a throwaway source folder and checks that nothing was left behind.
 */
#include "publish_fixture.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/hash.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

// Advances the state by a fixed increment and mixes it into a 64-bit output; the same seed always
// yields the same sequence.
static uint64_t pub_splitmix(uint64_t* x) {
  uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string pub_random_bytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed;
  // Fills 8 bytes per step and copies only what is left on the last: for n = 10, 8 bytes at i = 0,
  // then 2 at i = 8.
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = pub_splitmix(&x);
    memcpy(&s[i], &v, std::min<size_t>(8, n - i));
  }
  return s;
}

std::string pub_text_bytes(size_t n, uint64_t seed) {
  static const char* words[] = {"kaldro ", "release ", "chunk ", "bundle ", "launcher ", "game ", "\n", "data "};
  std::string s;
  uint64_t x = seed;
  while (s.size() < n) s += words[pub_splitmix(&x) % 8];
  s.resize(n);
  return s;
}

void pub_write_file(const std::string& path, const std::string& content) {
  char* folder = path_parent(path.c_str());
  // ASSERT in a void helper returns from the helper only, recording a fatal failure for the test.
  ASSERT_TRUE(make_dirs(folder)) << folder;
  free(folder);
  file_handle* f = create_write(path.c_str());   // no temporary name: it would be too long for some tests
  ASSERT_TRUE(f) << path;
  bool ok = file_write(f, content.data(), content.size());
  file_close(f);
  ASSERT_TRUE(ok) << path;
}

std::string pub_read_file(const std::string& path) {
  byte_buf b{};
  EXPECT_TRUE(read_whole_file(path.c_str(), &b)) << path;
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  buf_free(&b);
  return s;
}

publish_key pub_key() {
  publish_key k;
  key_generate(&k);
  return k;
}

// Quiet, two threads and level 3, so tests stay fast and silent; callers change fields afterwards.
release_options pub_release_options(const std::string& source, const std::string& out, const std::string& id) {
  release_options o;
  o.source = source;
  o.out = out;
  o.release_id = id;
  o.quiet = true;
  o.threads = 2;
  o.level = 3;
  return o;
}

release_summary pub_publish(const release_options& o, const publish_key& k) {
  release_summary s;
  publish_report r;
  // The summary is returned even on refusal; all problems are joined one per line into the failure
  // message.
  int rc = release_publish(&o, &k, &s, &r);
  std::string all;
  for (const std::string& p : r.problems) all += p + "\n";
  EXPECT_EQ(rc, 0) << all;
  return s;
}

std::map<std::string, std::string> pub_read_back(const std::string& tree, const manifest& m) {
  std::map<std::string, std::string> out;
  std::vector<std::string> bundles;
  for (uint32_t b = 0; b < m.bundle_count; b++) {
    char hex[33];
    // Bundle files are named by the hex of their 16-byte id: 32 digits plus the terminator.
    hex_encode(m.bundles[b].id, 16, hex);
    std::string bytes = pub_read_file(tree + "/bundles/" + hex + ".bundle");
    EXPECT_EQ(bytes.size(), m.bundles[b].size) << hex;
    bundles.push_back(bytes);
  }
  std::vector<std::string> raw(m.chunk_count);
  for (uint32_t i = 0; i < m.chunk_count; i++) {
    const manifest_chunk& c = m.chunks[i];
    // A chunk whose bundle index or byte range falls outside the bundles read is reported and left
    // empty, so its files come out short.
    if (c.bundle >= bundles.size() || c.offset + c.comp > bundles[c.bundle].size()) {
      ADD_FAILURE() << "chunk " << i << " lies outside its bundle";
      continue;
    }
    raw[i].resize(c.raw);
    // Each chunk is decompressed once, even when several files share it, and must yield exactly
    // c.raw bytes whose short_hash equals the chunk id.
    size_t n = ZSTD_decompress(raw[i].data(), c.raw, bundles[c.bundle].data() + c.offset, c.comp);
    EXPECT_EQ(n, c.raw) << "chunk " << i;
    uint8_t id[16];
    short_hash(raw[i].data(), raw[i].size(), id);
    EXPECT_EQ(memcmp(id, c.id, 16), 0) << "chunk " << i;
  }
  for (uint32_t f = 0; f < m.file_count; f++) {
    std::string content;
    // A file is its chunks concatenated in the manifest's order.
    for (uint32_t k = 0; k < m.files[f].nchunks; k++) content += raw[m.files[f].chunks[k]];
    out[m.files[f].path] = content;
  }
  return out;
}

std::vector<std::string> pub_list(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form makes a missing folder give an empty list instead of throwing; names are
  // sorted so results do not depend on directory order.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool pub_stage_left(const std::string& folder) {
  for (const std::string& n : pub_list(folder))
    if (n.rfind(".kaldro-publish-", 0) == 0) return true;
  return false;
}

void pub_expect_refused(const std::vector<std::string>& files, const std::string& offending, bool raw_names) {
  temp_dir t;
  for (const std::string& f : files) {
    // raw_names writes through std::filesystem so names the kit would reject still reach the
    // source folder byte for byte.
    if (raw_names) write_text_file(t / ("src/" + f), "x");
    else pub_write_file(t / ("src/" + f), "x");
  }
  release_options o = pub_release_options(t / "src", t / "out", "r1");
  publish_key k = pub_key();
  release_summary s;
  publish_report r;
  // The refusal must return 1, mention offending, create no output folder and leave no staging
  // folder in t.
  EXPECT_EQ(release_publish(&o, &k, &s, &r), 1) << offending;
  std::string all;
  for (const std::string& p : r.problems) all += p + "\n";
  EXPECT_NE(all.find(offending), std::string::npos) << all;
  EXPECT_FALSE(fs::exists(t / "out")) << offending;
  EXPECT_FALSE(pub_stage_left(t.path));
}
