/*
 * Exercises the chunk store. store_open creates or loads a folder holding a bundles directory, a
 * manifests directory and an index file. store_add appends a chunk's compressed frame to the
 * current bundle and records where it went. store_find looks records up in memory, and store_read
 * loads, decompresses and hash-checks a chunk. store_flush, store_sync and store_close govern when
 * records reach the index, which a reopened store reads back. Most tests damage files on disk and
 * then check return codes 0 to 3 and the exact log lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <zstd.h>

#include "release/hash.h"
#include "release/store.h"
#include "release_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A chunk as the downloader hands it over: its manifest entry and its compressed bytes.
struct test_chunk {
  // make_chunk sets only id, raw and comp; the other fields stay zero from value initialisation.
  manifest_chunk mc;
  bytes raw;
  bytes comp;
};

// The id is the short hash of the raw bytes. With size 1 the zeroed half is empty, so the single
// byte stays random.
test_chunk make_chunk(uint64_t seed, size_t size = 30000) {
  test_chunk c{};
  c.raw = random_bytes_of(size, seed);
  // Half compressible, so frames differ in size from raw.
  memset(c.raw.data(), 0, size / 2);
  c.comp.resize(ZSTD_compressBound(size));
  c.comp.resize(ZSTD_compress(c.comp.data(), c.comp.size(), c.raw.data(), size, 3));
  short_hash(c.raw.data(), size, c.mc.id);
  c.mc.raw = (uint32_t)size;
  c.mc.comp = (uint32_t)c.comp.size();
  return c;
}

// Passes the compressed frame together with both sizes taken from the entry.
int add(chunk_store* s, const test_chunk& c) { return store_add(s, &c.mc, c.comp.data(), c.mc.comp, c.mc.raw); }

int read_back(chunk_store* s, const test_chunk& c) {
  store_entry e;
  EXPECT_TRUE(store_find(s, c.mc.id, &e));
  // 262144 bytes is the largest raw size any test creates, so every chunk fits. The bytes are
  // compared only when the read succeeded.
  bytes out(262144);
  int rc = store_read(s, &e, out.data(), out.size());
  if (rc == 0) {
    EXPECT_TRUE(memcmp(out.data(), c.raw.data(), c.raw.size()) == 0);
  }
  return rc;
}

std::vector<fs::path> bundle_files(const std::string& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder + "/bundles")) out.push_back(e.path());
  // Directory iteration order is unspecified, so the paths are sorted to keep the listing stable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string hex16(const uint8_t* id) {
  char h[33];
  // Each step writes two hex digits plus a terminator that the next step overwrites, so the final
  // terminator lands at h[32].
  for (int i = 0; i < 16; i++) snprintf(h + 2 * i, 3, "%02x", id[i]);
  return h;
}

TEST(Store, NewFolderLayout) {
  temp_dir dir;
  // The nested path checks that store_open creates missing parent folders.
  std::string folder = dir / "a/b/cache";
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(folder + "/bundles"));
  EXPECT_TRUE(fs::is_directory(folder + "/manifests"));
  // A new index holds only its four-byte tag and no records.
  EXPECT_EQ(read_text_file(folder + "/index.bin"), "ZRQI");
  EXPECT_EQ(s.entry_count, 0u);
  EXPECT_FALSE(store_find(&s, make_chunk(1).mc.id, nullptr));
  store_close(&s);
  store_close(&s);   // harmless on a closed store
}

TEST(Store, AddFindReadAndReopen) {
  temp_dir dir;
  std::string folder = dir / "cache";
  test_chunk a = make_chunk(1), b = make_chunk(2, 262144), c = make_chunk(3, 1);
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  ASSERT_EQ(add(&s, a), 0);
  ASSERT_EQ(add(&s, b), 0);
  ASSERT_EQ(add(&s, c), 0);
  store_entry e;
  ASSERT_TRUE(store_find(&s, b.mc.id, &e));
  // b follows a in the same bundle, so its offset equals a's compressed size.
  EXPECT_EQ(e.offset, a.comp.size());
  EXPECT_EQ(e.comp, b.mc.comp);
  EXPECT_EQ(e.raw, 262144u);
  // Readable before the flush, from the bundle still being appended to.
  EXPECT_EQ(read_back(&s, a), 0);
  store_close(&s);
  // Closing writes every record: 4 tag bytes plus 48 bytes for each of 3 chunks, 148 in all.
  EXPECT_EQ(fs::file_size(folder + "/index.bin"), 4u + 3 * 48);

  // After reopening, the records come only from the file, and the reads run in reverse order.
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  EXPECT_EQ(s.entry_count, 3u);
  EXPECT_EQ(read_back(&s, c), 0);
  EXPECT_EQ(read_back(&s, b), 0);
  EXPECT_EQ(read_back(&s, a), 0);
  store_close(&s);
}

TEST(Store, AlreadyStoredWritesNothing) {
  temp_dir dir;
  std::string folder = dir / "cache";
  test_chunk a = make_chunk(1);
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  ASSERT_EQ(add(&s, a), 0);
  store_flush(&s);
  auto index_size = fs::file_size(folder + "/index.bin");
  // A duplicate id returns 0 without appending a frame or a record.
  ASSERT_EQ(add(&s, a), 0);
  store_close(&s);
  EXPECT_EQ(fs::file_size(folder + "/index.bin"), index_size);
  EXPECT_EQ(bundle_files(folder).size(), 1u);   // no new bundle was started for it
}

TEST(Store, EachRunWritesItsOwnBundleFromOffsetZero) {
  temp_dir dir;
  std::string folder = dir / "cache";
  test_chunk a = make_chunk(1), b = make_chunk(2), c = make_chunk(3), d = make_chunk(4);
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  ASSERT_EQ(add(&s, a), 0);
  ASSERT_EQ(add(&s, b), 0);
  // The flush ends the current bundle, so c starts a new bundle file at offset 0 while a and b
  // stay together in the first one.
  store_flush(&s);
  ASSERT_EQ(add(&s, c), 0);
  ASSERT_EQ(add(&s, d), 0);
  store_entry ea, eb, ec, ed;
  ASSERT_TRUE(store_find(&s, a.mc.id, &ea));
  ASSERT_TRUE(store_find(&s, b.mc.id, &eb));
  ASSERT_TRUE(store_find(&s, c.mc.id, &ec));
  ASSERT_TRUE(store_find(&s, d.mc.id, &ed));
  EXPECT_EQ(ea.offset, 0u);
  EXPECT_EQ(ec.offset, 0u);
  EXPECT_EQ(ed.offset, c.comp.size());
  EXPECT_TRUE(memcmp(ea.bundle_id, eb.bundle_id, 16) == 0);
  EXPECT_FALSE(memcmp(ea.bundle_id, ec.bundle_id, 16) == 0);
  store_close(&s);
  std::vector<fs::path> files = bundle_files(folder);
  ASSERT_EQ(files.size(), 2u);
  for (const store_entry* e : {&ea, &ec}) {
    fs::path p = fs::path(folder) / "bundles" / (hex16(e->bundle_id) + ".bundle");
    EXPECT_TRUE(fs::exists(p)) << p;
    // Each bundle file holds exactly the frames added to it, back to back.
    EXPECT_EQ(fs::file_size(p), e == &ea ? a.comp.size() + b.comp.size() : c.comp.size() + d.comp.size());
  }
}

TEST(Store, FailedAddsLeaveTheStoreUsable) {
  temp_dir dir;
  std::string folder = dir / "cache";
  test_chunk a = make_chunk(1), b = make_chunk(2);
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  // No bundle can be created while "bundles" is a file.
  fs::remove(folder + "/bundles");
  write_text_file(folder + "/bundles", "x");
  // The failed add returns 1 and leaves no record behind.
  EXPECT_EQ(add(&s, a), 1);
  EXPECT_FALSE(store_find(&s, a.mc.id, nullptr));
  fs::remove(folder + "/bundles");
  fs::create_directories(folder + "/bundles");
  // No record can be appended while "index.bin" is a folder: the records wait for the next sync.
  fs::rename(folder + "/index.bin", folder + "/index.keep");
  fs::create_directories(folder + "/index.bin");
  ASSERT_EQ(add(&s, a), 0);
  // This sync cannot write either, so the pending record has to survive it in memory.
  store_sync(&s);
  fs::remove(folder + "/index.bin");
  fs::rename(folder + "/index.keep", folder + "/index.bin");
  // With the real index back in place, both pending records reach it, as the count of 2 after
  // reopening shows.
  ASSERT_EQ(add(&s, b), 0);
  store_entry e;
  ASSERT_TRUE(store_find(&s, a.mc.id, &e));
  // a's frame starts at offset 0 because the earlier failed add wrote nothing to any bundle.
  EXPECT_EQ(e.offset, 0u);
  store_close(&s);
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  EXPECT_EQ(s.entry_count, 2u);
  EXPECT_EQ(read_back(&s, a), 0);
  EXPECT_EQ(read_back(&s, b), 0);
  store_close(&s);
}

// Index files of 4 + 48n bytes as records, and their corrupt variants.
bytes index_of(const std::vector<store_entry>& entries) {
  // Each record holds the chunk id, the bundle id, then offset (8 bytes), comp (4) and raw (4),
  // little-endian, for 48 bytes in all.
  bytes b = {'Z', 'R', 'Q', 'I'};
  for (const store_entry& e : entries) {
    b.insert(b.end(), e.chunk_id, e.chunk_id + 16);
    b.insert(b.end(), e.bundle_id, e.bundle_id + 16);
    for (int i = 0; i < 8; i++) b.push_back((uint8_t)(e.offset >> (8 * i)));
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(e.comp >> (8 * i)));
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(e.raw >> (8 * i)));
  }
  return b;
}

TEST(Store, IndexSizesAndMagic) {
  std::vector<store_entry> entries(3);
  for (int i = 0; i < 3; i++) {
    memset(entries[i].chunk_id, 1 + i, 16);
    memset(entries[i].bundle_id, 9, 16);
    entries[i].offset = 100u * i;
    entries[i].comp = 10;
    entries[i].raw = 20 + i;
  }
  // All three records still count toward entry_count, but a lookup of the repeated id must return
  // the third one: raw 22 at offset 200.
  memset(entries[2].chunk_id, 1, 16);   // a repeated id: the last record counts
  bytes good = index_of(entries);
  struct index_case {
    const char* name;
    bytes content;
    int rc;
  };
  bytes extra = good;
  extra.push_back(0);
  bytes magic = good;
  magic[3] = 'X';
  // A length other than 4 + 48n, a wrong tag, or a file too short for the tag gives code 2. That
  // includes an empty file and the 147-byte file one byte short of three records.
  const index_case cases[] = {
      {"three records", good, 0},
      {"one byte more", extra, 2},
      {"another magic", magic, 2},
      {"three bytes", bytes{'Z', 'R', 'Q'}, 2},
      {"empty", bytes{}, 2},
      {"one byte short", bytes(good.begin(), good.end() - 1), 2},
  };
  for (const index_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fs::create_directories(dir / "cache");
    write_bytes_file(dir / "cache/index.bin", c.content);
    log_capture log;
    chunk_store s;
    ASSERT_EQ(store_open(&s, (dir / "cache").c_str()), c.rc);
    if (c.rc == 2) {
      EXPECT_TRUE(log.contains("store index corrupt: " + dir / "cache/index.bin")) << log.joined();
    } else {
      EXPECT_EQ(s.entry_count, 3u);
      store_entry e;
      ASSERT_TRUE(store_find(&s, entries[0].chunk_id, &e));
      EXPECT_EQ(e.raw, 22u);
      EXPECT_EQ(e.offset, 200u);
    }
    store_close(&s);
  }
}

TEST(Store, FoldersThatCannotBeCreated) {
  temp_dir dir;
  write_text_file(dir / "file", "x");
  log_capture log;
  chunk_store s;
  std::string folder = dir / "file/cache";
  // A regular file in the parent path makes creation fail with code 1 and a log line naming the
  // folder.
  EXPECT_EQ(store_open(&s, folder.c_str()), 1);
  EXPECT_TRUE(log.contains("cannot create store at " + folder)) << log.joined();
  store_close(&s);
}

TEST(Store, IndexThatIsAFolder) {
  temp_dir dir;
  fs::create_directories(dir / "cache/index.bin");
  log_capture log;
  chunk_store s;
  // An index that is a directory also gives code 1, but unlike a corrupt index it logs nothing.
  EXPECT_EQ(store_open(&s, (dir / "cache").c_str()), 1);
  EXPECT_TRUE(log.lines().empty()) << log.joined();
  store_close(&s);
}

// A store holding one chunk, whose bundle the test may then damage.
struct one_chunk_store {
  // Members initialise in declaration order, so dir must precede folder. The constructor flushes
  // so the frame is on disk before the bundle path is derived from the record.
  temp_dir dir;
  std::string folder = dir / "cache";
  test_chunk chunk = make_chunk(7);
  chunk_store s;
  store_entry e;
  std::string bundle;
  one_chunk_store() {
    EXPECT_EQ(store_open(&s, folder.c_str()), 0);
    EXPECT_EQ(add(&s, chunk), 0);
    store_flush(&s);
    EXPECT_TRUE(store_find(&s, chunk.mc.id, &e));
    bundle = folder + "/bundles/" + hex16(e.bundle_id) + ".bundle";
  }
  ~one_chunk_store() { store_close(&s); }
  void overwrite(const bytes& content) { write_bytes_file(bundle, content); }
};

TEST(Store, DamagedChunkIsReadTwiceThenCorrupt) {
  one_chunk_store t;
  bytes damaged = t.chunk.comp;
  // One byte flipped mid-frame is enough to make the chunk unreadable.
  damaged[damaged.size() / 2] ^= 0xFF;
  t.overwrite(damaged);
  log_capture log;
  bytes out(262144);
  // Code 3 comes after two attempts: the first log line ends in "; reading again", and the second
  // repeats it without that suffix.
  EXPECT_EQ(store_read(&t.s, &t.e, out.data(), out.size()), 3);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.joined();
  std::string head = "chunk " + hex16(t.e.chunk_id) + " ";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" in bundle " + hex16(t.e.bundle_id) + " at offset 0 (comp "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("; reading again"), std::string::npos);
  EXPECT_EQ(lines[1].find("; reading again"), std::string::npos);
  EXPECT_EQ(lines[0].substr(0, lines[0].size() - strlen("; reading again")), lines[1]);
}

TEST(Store, FrameOfOtherBytesIsAHashMismatch) {
  one_chunk_store t;
  test_chunk other = make_chunk(8);   // same size, other content
  t.overwrite(other.comp);
  // The record's comp is updated so the other frame decompresses fully to the same raw size,
  // leaving only the hash to differ.
  t.e.comp = other.mc.comp;
  log_capture log;
  bytes out(262144);
  EXPECT_EQ(store_read(&t.s, &t.e, out.data(), out.size()), 3);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  char expected[256];
  snprintf(expected, sizeof expected, "chunk %s hash mismatch in bundle %s at offset 0 (comp %u, raw %u, got ok)",
           hex16(t.e.chunk_id).c_str(), hex16(t.e.bundle_id).c_str(), t.e.comp, t.e.raw);
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(lines[0], std::string(expected) + "; reading again");
}

TEST(Store, DeletedBundle) {
  one_chunk_store t;
  fs::remove(t.bundle);
  log_capture log;
  bytes out(262144);
  // A missing bundle gives code 1 with a single log line naming its path and no second attempt.
  EXPECT_EQ(store_read(&t.s, &t.e, out.data(), out.size()), 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"cannot open bundle " + t.bundle});
}

TEST(Store, RecordBeyondTheBundleEnd) {
  one_chunk_store t;
  log_capture log;
  bytes out(262144);
  // Both altered records give code 1 without logging. The unaltered record still reads afterwards,
  // so a bad record does not disturb the store.
  store_entry e = t.e;
  e.offset = 1;   // the last byte lies past the end
  EXPECT_EQ(store_read(&t.s, &e, out.data(), out.size()), 1);
  e = t.e;
  e.comp = 0xFFFFFFF0u;   // never grows the buffer for bytes that are not there
  EXPECT_EQ(store_read(&t.s, &e, out.data(), out.size()), 1);
  EXPECT_TRUE(log.lines().empty()) << log.joined();
  EXPECT_EQ(store_read(&t.s, &t.e, out.data(), out.size()), 0);
}

TEST(Store, RawLongerThanTheBufferIsCorrupt) {
  one_chunk_store t;
  log_capture log;
  // One byte short of raw gives code 3; the exact size gives 0.
  bytes out(t.e.raw - 1);
  EXPECT_EQ(store_read(&t.s, &t.e, out.data(), out.size()), 3);
  bytes fits(t.e.raw);
  EXPECT_EQ(store_read(&t.s, &t.e, fits.data(), fits.size()), 0);
}

TEST(Store, ReadsSwitchBetweenBundles) {
  temp_dir dir;
  std::string folder = dir / "cache";
  test_chunk a = make_chunk(1), b = make_chunk(2), c = make_chunk(3);
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  ASSERT_EQ(add(&s, a), 0);
  store_flush(&s);
  ASSERT_EQ(add(&s, b), 0);
  ASSERT_EQ(add(&s, c), 0);
  store_flush(&s);
  // a is in the first bundle and b and c are in the second, so this order switches bundles,
  // rereads one bundle, and returns to an earlier one.
  for (const test_chunk* t : {&a, &b, &a, &c, &c, &a}) EXPECT_EQ(read_back(&s, *t), 0);
  store_close(&s);
}

}  // namespace

namespace {

TEST(StoreFuzz, HostileRecordsEndInDocumentedCodes) {
  // Records with random offsets, lengths and raw sizes pointing into one real bundle: every read
  // ends in 0, 1 or 3, and no read sizes a buffer from a record's word alone.
  temp_dir dir;
  std::string folder = dir / "cache";
  test_chunk real = make_chunk(5);
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  ASSERT_EQ(add(&s, real), 0);
  store_entry base;
  ASSERT_TRUE(store_find(&s, real.mc.id, &base));
  store_close(&s);

  // Fixed-seed xorshift, so every run produces the same 300 records.
  uint64_t x = 7;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<store_entry> records;
  for (int i = 0; i < 300; i++) {
    store_entry e = base;
    // The first two id bytes carry i, so all 300 ids differ within the index.
    e.chunk_id[0] = (uint8_t)i;
    e.chunk_id[1] = (uint8_t)(i >> 8);
    // In turn the cases vary: the offset near the real frame, the compressed length, the raw size
    // up to 300000 (past the 262144-byte buffer), and both offset and compressed length.
    switch (i % 4) {
      case 0: e.offset = next() % (base.comp + 10); break;
      case 1: e.comp = (uint32_t)next(); break;
      case 2: e.raw = (uint32_t)(next() % 300000); break;
      default: e.offset = next(); e.comp = (uint32_t)(next() % 100000); break;
    }
    records.push_back(e);
  }
  write_bytes_file(folder + "/index.bin", index_of(records));
  log_capture log;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  ASSERT_EQ(s.entry_count, records.size());
  bytes out(262144);
  for (const store_entry& e : records) {
    int rc = store_read(&s, &e, out.data(), out.size());
    ASSERT_TRUE(rc == 1 || rc == 3) << rc;   // none of them names the real chunk's id
  }
  // The bound allows the real frame, 2 MiB and the 100000-byte ceiling of the last case, but no
  // value taken from the random comp of the second case.
  EXPECT_LT(s.read_cap, (uint64_t)base.comp + 2 * 1048576 + 100000);
  store_close(&s);
}

}  // namespace

// An index record may only reach the file once the bytes it points at are on the disk, and an
// interrupted download keeps all but its last few MiB.
TEST(Store, IndexRecordsFollowTheirBytes) {
  temp_dir dir;
  std::string folder = dir / "cache";
  chunk_store s;
  ASSERT_EQ(store_open(&s, folder.c_str()), 0);
  test_chunk first = make_chunk(1, 1000);
  ASSERT_EQ(add(&s, first), 0);
  // After one add the frame is already in the bundle file, while the index still holds only its
  // tag.
  EXPECT_EQ(fs::file_size(folder + "/index.bin"), 4u);
  EXPECT_EQ(fs::file_size(bundle_files(folder)[0]), first.mc.comp);
  EXPECT_TRUE(store_find(&s, first.mc.id, nullptr));   // this run uses it at once
  store_sync(&s);
  // The sync writes the one pending record: 4 + 48 = 52 bytes.
  EXPECT_EQ(fs::file_size(folder + "/index.bin"), 4u + 48u);
  // The store must record all 128 further 1000-byte chunks by itself during the adds.
  for (uint64_t seed = 2; seed < 2 + 128; seed++) ASSERT_EQ(add(&s, make_chunk(seed, 1000)), 0);
  EXPECT_EQ(fs::file_size(folder + "/index.bin"), 4u + 129u * 48u);   // written without a flush call
  store_close(&s);
  chunk_store again;
  ASSERT_EQ(store_open(&again, folder.c_str()), 0);
  // A fresh store object reading the same folder finds the first chunk intact.
  EXPECT_EQ(read_back(&again, first), 0);
  store_close(&again);
}
