/*
 * Tests the manifest reader and writer. manifest_file_bytes turns a manifest into file bytes, and
 * manifest_parse and manifest_read turn bytes or a file back into a manifest with bundle and chunk
 * id maps and a path lookup. manifest_free releases a manifest and zeroes it. The codes seen here
 * are 0 for success, 1 for an unreadable file, 2 for a malformed header, frame or payload, and 3
 * for a payload hash mismatch; every failure leaves the manifest zeroed and logs at most one line.
 * payload_of and wrap_payload let tests edit the payload itself and re-wrap it with a matching
 * hash, which reaches the field parser. manifest_path_safe decides which relative paths file
 * entries may hold.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kit/mem.h"
#include "release/manifest.h"
#include "release_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Byte-for-byte comparison with an all-zero manifest, which every failure and every manifest_free
// must leave.
bool is_zeroed(const manifest& m) {
  manifest zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&m, &zero, sizeof m) == 0;
}

// Goes through a temporary file so that manifest_read's own file reading is exercised, not just
// manifest_parse.
int read_bytes_as_file(const bytes& content, manifest* m) {
  temp_dir dir;
  write_bytes_file(dir / "r.manifest", content);
  return manifest_read((dir / "r.manifest").c_str(), m);
}

// Same count and the same strings in the same order.
void expect_same_strings(const string_list& a, const string_list& b) {
  ASSERT_EQ(a.count, b.count);
  for (uint64_t i = 0; i < a.count; i++) EXPECT_STREQ(a.items[i], b.items[i]);
}

TEST(Manifest, WrittenAndReadBackFieldForField) {
  manifest w;
  fixture_manifest(&w);
  manifest m;
  // The fixture is written to bytes, read back, and then compared field by field with the
  // original.
  ASSERT_EQ(read_bytes_as_file(manifest_file_bytes(&w), &m), 0);
  EXPECT_STREQ(m.release, w.release);
  EXPECT_STREQ(m.project, w.project);
  EXPECT_EQ(m.build, w.build);
  EXPECT_STREQ(m.marker, w.marker);
  EXPECT_EQ(m.created, w.created);
  EXPECT_STREQ(m.launch.cwd, w.launch.cwd);
  EXPECT_STREQ(m.launch.exe, w.launch.exe);
  EXPECT_STREQ(m.launch.exe_7acc, w.launch.exe_7acc);
  EXPECT_STREQ(m.launch.args, w.launch.args);
  expect_same_strings(m.launch.block_while_running, w.launch.block_while_running);
  ASSERT_EQ(m.bundle_count, w.bundle_count);
  for (uint32_t i = 0; i < m.bundle_count; i++) {
    EXPECT_EQ(memcmp(m.bundles[i].id, w.bundles[i].id, 16), 0);
    EXPECT_EQ(m.bundles[i].size, w.bundles[i].size);
    uint32_t index;
    // The bundle map must give each id back as its position in bundles.
    ASSERT_TRUE(id_map_get(&m.bundle_map, m.bundles[i].id, &index));
    EXPECT_EQ(index, i);
  }
  ASSERT_EQ(m.chunk_count, w.chunk_count);
  for (uint32_t i = 0; i < m.chunk_count; i++) {
    const manifest_chunk &a = m.chunks[i], &b = w.chunks[i];
    EXPECT_EQ(memcmp(a.id, b.id, 16), 0);
    EXPECT_EQ(a.raw, b.raw);
    EXPECT_EQ(a.comp, b.comp);
    EXPECT_EQ(a.bundle, b.bundle);
    EXPECT_EQ(a.offset, b.offset);
    uint32_t index;
    ASSERT_TRUE(id_map_get(&m.chunk_map, a.id, &index));
    EXPECT_EQ(index, i);
  }
  ASSERT_EQ(m.file_count, w.file_count);
  for (uint32_t i = 0; i < m.file_count; i++) {
    const manifest_file &a = m.files[i], &b = w.files[i];
    EXPECT_STREQ(a.path, b.path);
    EXPECT_EQ(a.mode, b.mode);
    // The overlay string is carried only for overlay mode; entries in other modes read back with a
    // null overlay.
    if (b.mode == file_mode_overlay) {
      EXPECT_STREQ(a.overlay, b.overlay);
    } else {
      EXPECT_EQ(a.overlay, nullptr);
    }
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(memcmp(a.blake3, b.blake3, 32), 0);
    ASSERT_EQ(a.nchunks, b.nchunks);
    for (uint32_t k = 0; k < a.nchunks; k++) EXPECT_EQ(a.chunks[k], b.chunks[k]);
    uint32_t index;
    ASSERT_TRUE(manifest_find_file(&m, b.path, &index));
    EXPECT_EQ(index, i);
  }
  expect_same_strings(m.ignore, w.ignore);
  // The fixture holds "Bin64/Game.exe", so this lower-case spelling is not found.
  EXPECT_FALSE(manifest_find_file(&m, "bin64/game.exe", nullptr));   // case-sensitive
  manifest_free(&m);
  // manifest_free zeroes the struct as well as freeing it.
  EXPECT_TRUE(is_zeroed(m));
  manifest_free(&m);   // harmless on a zeroed manifest
  manifest_free(&w);
}

TEST(Manifest, EmptyManifestIsValid) {
  manifest w;
  memset(&w, 0, sizeof w);
  manifest m;
  // An all-zero manifest writes and reads back with empty strings, not null, for release and
  // exe_7acc, and with no entries.
  ASSERT_EQ(manifest_parse(manifest_file_bytes(&w).data(), manifest_file_bytes(&w).size(), &m), 0);
  EXPECT_STREQ(m.release, "");
  EXPECT_STREQ(m.launch.exe_7acc, "");
  EXPECT_EQ(m.bundle_count + m.chunk_count + m.file_count, 0u);
  EXPECT_EQ(m.ignore.count + m.launch.block_while_running.count, 0u);
  manifest_free(&m);
}

TEST(Manifest, ManyEntriesGrowPastTheirFirstCapacity) {
  manifest w;
  memset(&w, 0, sizeof w);
  w.bundle_count = 300;
  w.bundles = (manifest_bundle*)must_zalloc(sizeof(manifest_bundle) * 300);
  // Copying the index into the zeroed ids makes all 300 bundle ids distinct; chunks use bytes 4 to
  // 7 for the same purpose.
  for (uint32_t i = 0; i < 300; i++) memcpy(w.bundles[i].id, &i, 4);
  w.chunk_count = 5000;
  w.chunks = (manifest_chunk*)must_zalloc(sizeof(manifest_chunk) * 5000);
  for (uint32_t i = 0; i < 5000; i++) {
    memcpy(w.chunks[i].id + 4, &i, 4);
    w.chunks[i].raw = 1 + i;
    w.chunks[i].bundle = i % 300;
  }
  for (uint32_t i = 0; i < 1500; i++)
    fixture_add_file(&w, ("d/f" + std::to_string(i)).c_str(), file_mode_release, nullptr, {i, i + 3000});
  bytes file = manifest_file_bytes(&w);
  manifest m;
  ASSERT_EQ(manifest_parse(file.data(), file.size(), &m), 0);
  EXPECT_EQ(m.bundle_count, 300u);
  EXPECT_EQ(m.chunk_count, 5000u);
  ASSERT_EQ(m.file_count, 1500u);
  EXPECT_EQ(m.chunks[4999].raw, 5000u);
  EXPECT_EQ(m.files[1499].chunks[1], 4499u);
  uint32_t index;
  ASSERT_TRUE(manifest_find_file(&m, "d/f777", &index));
  EXPECT_EQ(index, 777u);
  manifest_free(&m);
  manifest_free(&w);
}

TEST(Manifest, HighlyCompressiblePayloadReadsBack) {
  // Far more payload than its frame suggests: the reader's buffer has to grow as it unpacks.
  manifest w;
  fixture_manifest(&w);
  std::string name(65535, 'x');
  // Adds 100 names of 65535 bytes each, about 6.5 MB of payload, which must still write to under
  // 100000 file bytes.
  for (int i = 0; i < 100; i++) string_list_push(&w.ignore, name.c_str());
  bytes file = manifest_file_bytes(&w);
  ASSERT_LT(file.size(), 100000u);
  manifest m;
  ASSERT_EQ(manifest_parse(file.data(), file.size(), &m), 0);
  // The fixture's two ignore entries come first, so the last name added is item 101.
  ASSERT_EQ(m.ignore.count, 102u);
  EXPECT_EQ(std::string(m.ignore.items[101]), name);
  manifest_free(&m);
  manifest_free(&w);
}

TEST(Manifest, RepeatedBundleIdKeepsTheFirst) {
  manifest w;
  fixture_manifest(&w);
  // Bundle 1 takes bundle 0's id; the parser keeps only the first entry with that id, and its
  // size, so bundle_count drops to 1.
  memcpy(w.bundles[1].id, w.bundles[0].id, 16);
  w.bundles[1].size = 5;
  for (uint32_t i = 0; i < w.chunk_count; i++) w.chunks[i].bundle = 0;   // only the kept index
  manifest m;
  bytes file = manifest_file_bytes(&w);
  ASSERT_EQ(manifest_parse(file.data(), file.size(), &m), 0);
  EXPECT_EQ(m.bundle_count, 1u);
  EXPECT_EQ(m.bundles[0].size, w.bundles[0].size);
  manifest_free(&m);

  // A chunk addressing the dropped entry's position is past the kept list.
  w.chunks[2].bundle = 1;
  file = manifest_file_bytes(&w);
  log_capture log;
  // Position 1 now lies past the single kept bundle, so the payload is malformed and one line is
  // logged.
  EXPECT_EQ(manifest_parse(file.data(), file.size(), &m), 2);
  EXPECT_TRUE(log.contains("manifest payload malformed"));
  manifest_free(&w);
}

TEST(Manifest, RepeatedPathKeepsBothAndFindsTheLast) {
  manifest w;
  fixture_manifest(&w);
  // Adds a second entry with the fixture's first path; both entries stay in files, and the lookup
  // returns the later index 3.
  fixture_add_file(&w, "Bin64/Game.exe", file_mode_seed, nullptr, {2});
  manifest m;
  bytes file = manifest_file_bytes(&w);
  ASSERT_EQ(manifest_parse(file.data(), file.size(), &m), 0);
  ASSERT_EQ(m.file_count, 4u);
  EXPECT_STREQ(m.files[0].path, "Bin64/Game.exe");
  uint32_t index;
  ASSERT_TRUE(manifest_find_file(&m, "Bin64/Game.exe", &index));
  EXPECT_EQ(index, 3u);
  manifest_free(&m);
  manifest_free(&w);
}

TEST(Manifest, OtherModesAreKeptWithoutOverlay) {
  manifest w;
  fixture_manifest(&w);
  // Mode 7 is none of the named modes, yet the entry still parses, without an overlay.
  w.files[0].mode = 7;
  manifest m;
  bytes file = manifest_file_bytes(&w);
  ASSERT_EQ(manifest_parse(file.data(), file.size(), &m), 0);
  EXPECT_EQ(m.files[0].mode, 7);
  EXPECT_EQ(m.files[0].overlay, nullptr);
  manifest_free(&m);
  manifest_free(&w);
}

TEST(Manifest, MissingFile) {
  temp_dir dir;
  log_capture log;
  manifest m;
  std::string path = dir / "none.manifest";
  // 1 means the file could not be read; the log names the path, and the struct is still zeroed.
  EXPECT_EQ(manifest_read(path.c_str(), &m), 1);
  EXPECT_TRUE(log.contains("cannot read manifest " + path)) << log.joined();
  EXPECT_TRUE(is_zeroed(m));
}

// Edits of a valid manifest file and the result and log line each must give.
struct failure_case {
  // Row label, shown through SCOPED_TRACE when a row fails.
  const char* name;
  std::function<bytes()> make;
  int rc;
  const char* log;   // the one line expected, or null for none
};

// Builds the fixture, applies the optional edit before writing it, then frees the manifest and
// returns the file bytes.
bytes fixture_bytes(const std::function<void(manifest*)>& edit = nullptr) {
  manifest w;
  fixture_manifest(&w);
  if (edit) edit(&w);
  bytes b = manifest_file_bytes(&w);
  manifest_free(&w);
  return b;
}

// Overwrites 4 bytes at offset at with v in host byte order; the copy is taken by value, so the
// caller's bytes are untouched.
bytes with_u32(bytes b, size_t at, uint32_t v) {
  memcpy(&b[at], &v, 4);
  return b;
}

bytes with_u16(bytes b, size_t at, uint16_t v) {
  memcpy(&b[at], &v, 2);
  return b;
}

uint32_t u32_at(const bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

// A fixture whose last file lists no chunks and whose ignore list is empty: the payload ends
// with that file's nchunks (u32) and the ignore count (u16).
bytes payload_ending_in_nchunks() {
  manifest w;
  fixture_manifest(&w);
  // The added last file lists no chunks, and the ignore list is emptied, so nchunks sits 6 bytes
  // from the payload's end: 4 for nchunks, then 2 for the ignore count.
  fixture_add_file(&w, "last.bin", file_mode_release, nullptr, {});
  string_list_free(&w.ignore);
  bytes p = payload_of(manifest_file_bytes(&w));
  manifest_free(&w);
  return p;
}

// Offsets used by the rows: the magic ends at byte 3, format is a u16 at 4, chunking a u16 at 6,
// raw size a u32 at 8, compressed size a u32 at 12, the payload hash covers byte 20, and the frame
// starts at 32. Header and frame damage gives 2 with no log line; version mismatches, the hash
// mismatch and payload errors each log exactly one line.
const failure_case failure_cases[] = {
    {"shorter than the header", [] { bytes b = fixture_bytes(); b.resize(31); return b; }, 2, nullptr},
    {"wrong magic", [] { bytes b = fixture_bytes(); b[3] = 'X'; return b; }, 2, nullptr},
    {"format 2 and chunking 2", [] { return with_u16(with_u16(fixture_bytes(), 4, 2), 6, 2); }, 2,
     "manifest format 2 not supported"},
    {"chunking 2", [] { return with_u16(fixture_bytes(), 6, 2); }, 2, "manifest chunking version 2 not supported"},
    {"compressed size one more", [] { bytes b = fixture_bytes(); return with_u32(b, 12, u32_at(b, 12) + 1); }, 2, nullptr},
    {"compressed size one less", [] { bytes b = fixture_bytes(); return with_u32(b, 12, u32_at(b, 12) - 1); }, 2, nullptr},
    {"file one byte short", [] { bytes b = fixture_bytes(); b.pop_back(); return b; }, 2, nullptr},
    {"file with a trailing byte", [] { bytes b = fixture_bytes(); b.push_back(0); return b; }, 2, nullptr},
    {"raw size one more", [] { bytes b = fixture_bytes(); return with_u32(b, 8, u32_at(b, 8) + 1); }, 2, nullptr},
    {"raw size one less", [] { bytes b = fixture_bytes(); return with_u32(b, 8, u32_at(b, 8) - 1); }, 2, nullptr},
    {"raw size 4 GiB", [] { return with_u32(fixture_bytes(), 8, 0xFFFFFFFFu); }, 2, nullptr},
    {"frame magic damaged", [] { bytes b = fixture_bytes(); b[32] ^= 0xFF; return b; }, 2, nullptr},
    {"payload hash differs", [] { bytes b = fixture_bytes(); b[20] ^= 1; return b; }, 3, "manifest payload hash mismatch"},
    {"payload with a trailing byte", [] { bytes p = payload_of(fixture_bytes()); p.push_back(0); return wrap_payload(p); }, 2,
     "manifest payload malformed"},
    {"payload cut short", [] { bytes p = payload_of(fixture_bytes()); p.resize(p.size() - 1); return wrap_payload(p); }, 2,
     "manifest payload malformed"},
    {"empty payload", [] { return wrap_payload({}); }, 2, "manifest payload malformed"},
    {"repeated chunk id", [] { return fixture_bytes([](manifest* w) { memcpy(w->chunks[2].id, w->chunks[0].id, 16); }); }, 2,
     "manifest payload malformed"},
    {"chunk index equal to the count", [] { return fixture_bytes([](manifest* w) { w->files[1].chunks[0] = 3; }); }, 2,
     "manifest payload malformed"},
    {"chunk bundle equal to the count", [] { return fixture_bytes([](manifest* w) { w->chunks[1].bundle = 2; }); }, 2,
     "manifest payload malformed"},
    {"chunk raw length over the maximum", [] { return fixture_bytes([](manifest* w) { w->chunks[0].raw = 262145; }); }, 2,
     "manifest payload malformed"},
    {"nchunks above the payload", [] {
       // A count of 0xFFFFFFFF chunks, far past the bytes left, must be rejected as malformed.
       bytes p = payload_ending_in_nchunks();
       return wrap_payload(with_u32(p, p.size() - 6, 0xFFFFFFFFu));
     }, 2, "manifest payload malformed"},
    {"nchunks one more than present", [] {
       bytes p = payload_ending_in_nchunks();
       // One chunk listed with no bytes for it: reading its index runs into the ignore count and
       // leaves the payload short.
       return wrap_payload(with_u32(p, p.size() - 6, 1));
     }, 2, "manifest payload malformed"},
    {"path leaving the install folder", [] { return fixture_bytes([](manifest* w) { free(w->files[2].path); w->files[2].path = must_strdup("../evil.dll"); }); }, 2,
     "manifest payload malformed"},
    {"path inside the work folder", [] { return fixture_bytes([](manifest* w) { free(w->files[0].path); w->files[0].path = must_strdup(".ZRQ/state.db"); }); }, 2,
     "manifest payload malformed"},
    {"absolute path", [] { return fixture_bytes([](manifest* w) { free(w->files[1].path); w->files[1].path = must_strdup("C:\\Windows\\x.dll"); }); }, 2,
     "manifest payload malformed"},
};

// Every row must give its code, leave the manifest zeroed, and log exactly its expected line, or
// nothing when none is given.
TEST(Manifest, EveryFailureRow) {
  for (const failure_case& c : failure_cases) {
    SCOPED_TRACE(c.name);
    bytes content = c.make();
    log_capture log;
    manifest m;
    EXPECT_EQ(read_bytes_as_file(content, &m), c.rc);
    EXPECT_TRUE(is_zeroed(m));
    manifest_free(&m);
    std::vector<std::string> lines = log.lines();
    if (c.log) {
      ASSERT_EQ(lines.size(), 1u) << log.joined();
      EXPECT_EQ(lines[0], c.log);
    } else {
      EXPECT_TRUE(lines.empty()) << log.joined();
    }
  }
}

// Rejected: empty paths; absolute, drive-letter and UNC forms; any colon; "." and ".." components;
// empty components and trailing separators; ".zrq" at the top level in any case; "zrq~" followed
// by digits; names ending in a dot or space; reserved device names with or without an extension in
// any component; and control characters. Accepted: ".zrq" below the top level, names that only
// contain a reserved word, and non-ASCII names.
TEST(ManifestPath, SafeAndUnsafe) {
  const char* unsafe[] = {"", "/x", "\\x", "\\\\server\\share\\x", "//server/share/x", "C:x", "C:\\x", "c:/x",
                          "a:b", "Game.exe:stream", "..", "../x", "a/../b", "a\\..\\b", "a/..", ".", "./a",
                          "a/./b", "a//b", "a/", "a\\", ".zrq", ".zrq/state.db", ".ZRQ\\cache\\x", ".Zrq/x",
                          "ZRQ~1/state.db", "zrq~12", "a.", "a /b", "x/..  ", "CON", "Data/nul.txt", "com1",
                          "LPT9.log", "aux.", "a\x01" "b", "a\tb"};
  for (const char* p : unsafe) EXPECT_FALSE(manifest_path_safe(p, strlen(p))) << "'" << p << "'";
  const char* safe[] = {"a", "Bin64/Game.exe", "Data\\x.pak", "Data/.zrq/x", ".zrqx/a", "x.zrq", "zrq~",
                        "zrq~a", "...a", "console.txt", "com10", "com", "a b/c", "Đường/tệp.txt", ".hidden",
                        "Bin64\\..x"};
  for (const char* p : safe) EXPECT_TRUE(manifest_path_safe(p, strlen(p))) << "'" << p << "'";
  // A NUL inside the counted bytes would shorten the name the platform sees.
  EXPECT_FALSE(manifest_path_safe("a\0/../x", 7));
}

// A 65536-byte path is refused and out stays empty, while one byte shorter is written, so 65535
// bytes is the longest path the format takes.
TEST(ManifestWrite, RefusesWhatTheFormatCannotHold) {
  manifest w;
  fixture_manifest(&w);
  std::string long_path(65536, 'a');
  free(w.files[0].path);
  w.files[0].path = must_strdup(long_path.c_str());
  byte_buf out = {};
  EXPECT_FALSE(manifest_write(&w, 3, &out));
  EXPECT_EQ(out.len, 0u);
  long_path.pop_back();
  free(w.files[0].path);
  w.files[0].path = must_strdup(long_path.c_str());
  EXPECT_TRUE(manifest_write(&w, 3, &out));
  buf_free(&out);
  manifest_free(&w);
}

// Invariants every manifest that reads successfully must hold, whatever its bytes were.
void expect_invariants(const manifest& m) {
  // Every chunk's bundle and every file's chunk index must be below the matching count, and every
  // path must pass manifest_path_safe.
  for (uint32_t i = 0; i < m.chunk_count; i++) ASSERT_LT(m.chunks[i].bundle, m.bundle_count);
  for (uint32_t i = 0; i < m.file_count; i++) {
    ASSERT_TRUE(manifest_path_safe(m.files[i].path, strlen(m.files[i].path)));
    for (uint32_t k = 0; k < m.files[i].nchunks; k++) ASSERT_LT(m.files[i].chunks[k], m.chunk_count);
  }
}

// Random bit flips and truncations, from a fixed xorshift seed so that failures reproduce, must
// end only in 0, 2 or 3. Any manifest that parses must meet the invariants, and any failure must
// leave the struct zeroed.
TEST(ManifestFuzz, BitFlipsAndTruncationsEndInDocumentedCodes) {
  bytes file = fixture_bytes();
  bytes payload = payload_of(file);
  log_capture log;   // keeps the many failure lines out of the test output
  uint64_t x = 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  int ok = 0;
  for (int iter = 0; iter < 3000; iter++) {
    // Half the flips hit the file (header, frame), half the payload re-wrapped with a valid hash,
    // which reaches the field parser.
    bool in_payload = iter % 2;
    bytes b = in_payload ? payload : file;
    int flips = 1 + (int)(next() % 3);
    for (int k = 0; k < flips; k++) b[next() % b.size()] ^= (uint8_t)(1u << (next() % 8));
    if (in_payload) b = wrap_payload(b);
    manifest m;
    int rc = manifest_parse(b.data(), b.size(), &m);
    // Whatever the damage, the result must be one of the documented codes.
    ASSERT_TRUE(rc == 0 || rc == 2 || rc == 3) << rc;
    if (rc == 0) {
      ok++;
      expect_invariants(m);
    } else {
      ASSERT_TRUE(is_zeroed(m));
    }
    manifest_free(&m);
  }
  EXPECT_GT(ok, 0);   // some flips land in fields any value of which is valid
  // Every strict prefix of the payload, re-wrapped with a matching hash, is malformed.
  for (size_t n = 0; n < payload.size(); n++) {
    bytes cut(payload.begin(), payload.begin() + n);
    bytes b = wrap_payload(cut);
    manifest m;
    ASSERT_EQ(manifest_parse(b.data(), b.size(), &m), 2) << n;
  }
  // Every prefix of the whole file, including those shorter than the 32-byte header, gives 2.
  for (size_t n = 0; n < file.size(); n++) {
    manifest m;
    ASSERT_EQ(manifest_parse(file.data(), n, &m), 2) << n;
  }
}

}  // namespace
