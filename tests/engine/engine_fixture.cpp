/*
 * Builds engine test fixtures and checks installs on disk. make_release runs each file through the
 * real chunker, deduplicates chunks by id and lays them out in one bundle. It writes the manifest
 * and reads it back into the release, keeping every chunk's raw bytes by id. store_release and
 * store_release_except then recompress those bytes into a chunk_store, and engine_test runs the
 * engine on it. check_install compares the install folder, the state database's file rows and its
 * chunk rows against the release's expected files.
 */
#include "engine/engine_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/state_db.h"
#include "engine/test_platform.h"
#include "kit/file.h"
#include "kit/mem.h"
#include "release/hash.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

// Advances a counter by a fixed step and mixes each value with shifts and multiplies into one
// 8-byte word, so equal (n, seed) always give equal bytes. For n=10 the loop writes a full word at
// i=0 and only 2 bytes of the next word at i=8.
std::string test_bytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    memcpy(&s[i], &z, n - i < 8 ? n - i : 8);
  }
  return s;
}

namespace {

struct cut_chunk {
  std::string id;
  std::string bytes;
};

// Ignores offset and appends chunks in the order the chunker reports them, taking the id as
// exactly 16 bytes.
void collect_cut(uint64_t offset, const uint8_t* bytes, uint32_t len, const uint8_t* id, void* context) {
  static_cast<std::vector<cut_chunk>*>(context)->push_back(
      {std::string(reinterpret_cast<const char*>(id), 16), std::string(reinterpret_cast<const char*>(bytes), len)});
}

// Level 1; add_chunk calls this again on the same bytes, so the stored length matches the comp
// size put in the manifest.
std::string compress(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Creates missing parent folders and truncates, so a rewrite never leaves old trailing bytes.
void write_bytes(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

// Any earlier r->m is freed before the reread, so one release can be rebuilt in place.
void make_release(engine_release* r, const std::string& dir, const std::string& name, std::vector<release_file> files) {
  r->name = name;
  r->files = std::move(files);
  manifest w{};
  w.release = must_strdup(name.c_str());
  w.project = must_strdup("engine-test");
  w.marker = must_strdup("");
  w.launch.cwd = must_strdup("Bin64");
  w.launch.exe = must_strdup("Game.exe");
  w.launch.exe_7acc = must_strdup("");
  w.launch.args = must_strdup("");
  w.bundle_count = w.bundle_cap = 1;
  w.bundles = static_cast<manifest_bundle*>(must_zalloc(sizeof(manifest_bundle)));
  // The single bundle's id is the short hash of the release name.
  short_hash(name.data(), name.size(), w.bundles[0].id);
  std::map<std::string, uint32_t> index_of;
  std::vector<manifest_chunk> chunks;
  w.file_count = w.file_cap = static_cast<uint32_t>(r->files.size());
  w.files = static_cast<manifest_file*>(must_zalloc(sizeof(manifest_file) * (r->files.size() + 1)));
  std::string staging = dir + "/staging-" + name;
  uint64_t bundle_offset = 0;
  for (size_t k = 0; k < r->files.size(); k++) {
    const release_file& rf = r->files[k];
    // chunk_file reads from a path, so each file's content is staged under its index and the
    // staging folder is removed once every file is cut.
    std::string stage_path = staging + "/" + std::to_string(k);
    write_bytes(stage_path, rf.content);
    std::vector<cut_chunk> cut;
    uint64_t size = 0;
    manifest_file& f = w.files[k];
    EXPECT_TRUE(chunk_file(stage_path.c_str(), collect_cut, &cut, f.blake3, &size));
    EXPECT_EQ(size, rf.content.size());
    f.path = must_strdup(rf.path.c_str());
    f.mode = rf.mode;
    f.overlay = rf.mode == file_mode_overlay ? must_strdup(rf.overlay.c_str()) : nullptr;
    f.size = size;
    f.nchunks = static_cast<uint32_t>(cut.size());
    f.chunks = static_cast<uint32_t*>(must_alloc(sizeof(uint32_t) * (cut.size() + 1)));
    for (size_t i = 0; i < cut.size(); i++) {
      // Chunks are deduplicated by id across all files; a repeated id reuses the first chunk's
      // index and adds no bundle bytes.
      auto found = index_of.find(cut[i].id);
      if (found == index_of.end()) {
        manifest_chunk c{};
        memcpy(c.id, cut[i].id.data(), 16);
        c.raw = static_cast<uint32_t>(cut[i].bytes.size());
        c.comp = static_cast<uint32_t>(compress(cut[i].bytes).size());
        c.bundle = 0;
        // Offsets are the running sum of compressed sizes: chunks compressing to 100 and 40 bytes
        // get offsets 0 and 100, and the bundle size becomes 140.
        c.offset = bundle_offset;
        bundle_offset += c.comp;
        found = index_of.emplace(cut[i].id, static_cast<uint32_t>(chunks.size())).first;
        chunks.push_back(c);
        // r->chunks keeps the raw bytes per id for add_chunk and store_release_except; the
        // manifest keeps only sizes.
        r->chunks[cut[i].id] = cut[i].bytes;
      }
      f.chunks[i] = found->second;
    }
  }
  fs::remove_all(staging);
  w.chunk_count = w.chunk_cap = static_cast<uint32_t>(chunks.size());
  w.chunks = static_cast<manifest_chunk*>(must_alloc(sizeof(manifest_chunk) * (chunks.size() + 1)));
  if (!chunks.empty()) memcpy(w.chunks, chunks.data(), sizeof(manifest_chunk) * chunks.size());
  w.bundles[0].size = bundle_offset;
  byte_buf bytes{};
  EXPECT_TRUE(manifest_write(&w, 3, &bytes));
  // w owns every string and array allocated above; the test uses the parsed copy read back into
  // r->m, not w.
  manifest_free(&w);
  r->manifest_path = dir + "/" + name + ".manifest";
  write_bytes(r->manifest_path, std::string(reinterpret_cast<const char*>(bytes.data), bytes.len));
  buf_free(&bytes);
  manifest_free(&r->m);
  // ASSERT only returns from make_release; callers go on with whatever r->m holds.
  ASSERT_EQ(manifest_read(r->manifest_path.c_str(), &r->m), 0);
}

test_store::test_store(const std::string& folder) { EXPECT_EQ(store_open(&s, folder.c_str()), 0); }

namespace {

void add_chunk(chunk_store* s, const engine_release& r, uint32_t index) {
  const manifest_chunk* c = &r.m.chunks[index];
  // Every manifest chunk came from make_release's cut, so its id is always present in r.chunks.
  const std::string& raw = r.chunks.at(std::string(reinterpret_cast<const char*>(c->id), 16));
  std::string comp = compress(raw);
  EXPECT_EQ(store_add(s, c, reinterpret_cast<const uint8_t*>(comp.data()), static_cast<uint32_t>(comp.size()),
                      static_cast<uint32_t>(raw.size())),
            0);
}

}  // namespace

void store_release(chunk_store* s, const engine_release& r, const std::set<std::string>& only_files) {
  for (uint32_t j = 0; j < r.m.file_count; j++) {
    const manifest_file& f = r.m.files[j];
    // An empty set means every file. A chunk shared by several files is passed to store_add once
    // per use.
    if (!only_files.empty() && !only_files.count(f.path)) continue;
    for (uint32_t i = 0; i < f.nchunks; i++) add_chunk(s, r, f.chunks[i]);
  }
  store_flush(s);
}

void store_release_except(chunk_store* s, const engine_release& r, const engine_release& except) {
  for (uint32_t i = 0; i < r.m.chunk_count; i++) {
    // Compares by chunk id only, so a chunk that the excluded release also contains is left out
    // even if this release needs it.
    if (!except.chunks.count(std::string(reinterpret_cast<const char*>(r.m.chunks[i].id), 16))) add_chunk(s, r, i);
  }
  store_flush(s);
}

namespace {

void record_progress(const char* stage, uint64_t done, uint64_t total, void* context) {
  progress_log* p = static_cast<progress_log*>(context);
  p->stages.push_back(stage);
  p->done.push_back(done);
  p->total.push_back(total);
  // Compared on every report; with the default cancel_after of UINT64_MAX, done can never exceed
  // it, so cancel is never raised.
  if (p->cancel_stage == stage && done > p->cancel_after) p->cancel = 1;
  // Runs after the report is recorded, so a callback sees its own report already in the log.
  if (p->on_report) p->on_report(stage, done, total);
}

}  // namespace

engine_opts opts_for(const engine_release& r, progress_log* progress, const char* channel) {
  engine_opts o{};
  o.channel = channel;
  // The options point into r and progress, which must outlive every use of them.
  o.manifest_path = r.manifest_path.c_str();
  if (progress) {
    o.progress = record_progress;
    o.progress_context = progress;
    o.cancel = &progress->cancel;
  }
  return o;
}

void write_release_files(const std::string& root, const engine_release& r) {
  for (const release_file& f : r.files) write_bytes(root + "/" + f.path, f.content);
}

folder_expectation expect_release(const engine_release& r, const char* channel) {
  folder_expectation e;
  for (const release_file& f : r.files) {
    // An overlay file is expected only when its overlay equals the channel; a null channel expects
    // non-overlay files only.
    bool applies = f.mode != file_mode_overlay || (channel && f.overlay == channel);
    if (applies) e.files[f.path] = f.content;
  }
  return e;
}

std::string file_content(const std::string& path) { return read_text_file(path); }

::testing::AssertionResult has_content(const std::string& path, const std::string& expected) {
  if (!path_exists(path)) return ::testing::AssertionFailure() << path << " does not exist";
  std::string actual = file_content(path);
  if (actual == expected) return ::testing::AssertionSuccess();
  // at becomes the common prefix length: "abcd" against "abxd" reports 2.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) at++;
  return ::testing::AssertionFailure() << path << ": " << actual.size() << " bytes, expected " << expected.size()
                                       << ", first difference at " << at;
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

void rewrite_keeping_time(const std::string& path, const std::string& content) {
  // The old time is put back after the write, so a change to the bytes is not visible from the
  // time alone.
  uint64_t time = raw_file_time(path);
  write_bytes(path, content);
  set_raw_file_time(path, time);
}

std::set<std::string> list_files(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  // A missing root sets ec and yields an empty set rather than throwing.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    // Only the top-level ".zrq" folder is skipped; recursion into it is switched off, while a
    // ".zrq" deeper down is listed.
    if (rel == ".zrq") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.insert(rel);
  }
  return out;
}

namespace {

struct db_row {
  uint64_t size, mtime;
  std::string hash;
  bool installed;
};

// The release name passed with each row is dropped; the hash is taken as 32 bytes.
void collect_row(const char* path, uint64_t size, uint64_t mtime_ns, const uint8_t* blake3, const char* release,
                 bool installed, void* context) {
  (*static_cast<std::map<std::string, db_row>*>(context))[path] = {
      size, mtime_ns, std::string(reinterpret_cast<const char*>(blake3), 32), installed};
}

std::map<std::string, db_row> read_rows(const std::string& root) {
  std::map<std::string, db_row> rows;
  state_db* db = nullptr;
  std::string db_path = root + "/.zrq/state.db";
  // A database that cannot be opened counts as a test failure and gives no rows, so the checks on
  // rows then fail too.
  if (state_db_open(db_path.c_str(), &db) != 0) {
    ADD_FAILURE() << "cannot open " << db_path;
    return rows;
  }
  EXPECT_EQ(each_file(db, collect_row, &rows), 0);
  state_db_close(db);
  return rows;
}

// The chunk rows of a path must cut its content exactly, each with the id of its bytes.
void check_chunk_rows(const std::string& root, const std::string& path, const std::string& content) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open_v2((root + "/.zrq/state.db").c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn, "SELECT offset, id, len FROM chunks WHERE path=?1 ORDER BY offset", -1, &s, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(s, 1, path.c_str(), -1, SQLITE_TRANSIENT);
  // Rows must tile the content from offset 0 without gaps: for 10 bytes, rows (0,4) and (4,6) end
  // at 10.
  uint64_t expected_offset = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    uint64_t offset = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    uint64_t len = static_cast<uint64_t>(sqlite3_column_int(s, 2));
    EXPECT_EQ(offset, expected_offset) << path;
    // Stops before hashing past the end of the content.
    ASSERT_LE(offset + len, content.size()) << path;
    uint8_t id[16];
    short_hash(content.data() + offset, len, id);
    EXPECT_EQ(sqlite3_column_bytes(s, 1), 16);
    EXPECT_EQ(memcmp(sqlite3_column_blob(s, 1), id, 16), 0) << path << " at " << offset;
    expected_offset = offset + len;
  }
  EXPECT_EQ(expected_offset, content.size()) << path;
  sqlite3_finalize(s);
  sqlite3_close(conn);
}

}  // namespace

std::map<std::string, bool> db_rows(const std::string& root) {
  std::map<std::string, bool> out;
  for (const auto& [path, row] : read_rows(root)) out[path] = row.installed;
  return out;
}

void check_install(const std::string& root, const folder_expectation& e) {
  for (const auto& [path, content] : e.files) {
    std::string full = root + "/" + path;
    EXPECT_TRUE(has_content(full, content)) << "differs from the release";
  }
  for (const std::string& path : e.absent) EXPECT_FALSE(path_exists(root + "/" + path)) << path;
  std::error_code ec;
  // Temporary ".zrqnew" and ".zrqtmp" names are looked for anywhere below root, the work folder
  // included.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    bool leftover = name.ends_with(".zrqnew") || name.ends_with(".zrqtmp");
    EXPECT_FALSE(leftover) << it->path().string();
  }
  EXPECT_FALSE(path_exists(root + "/.zrq/commit.journal"));
  std::map<std::string, db_row> rows = read_rows(root);
  // Every expected file needs a row, while rows may also cover other files, such as seeds; each
  // row is checked against the disk.
  for (const auto& [path, content] : e.files) EXPECT_TRUE(rows.count(path)) << "no row for " << path;
  for (const auto& [path, row] : rows) {
    std::string full = root + "/" + path;
    uint64_t size = 0, mtime = 0;
    if (!file_stat(full.c_str(), &size, &mtime)) {
      ADD_FAILURE() << "row for missing file " << path;
      continue;
    }
    EXPECT_EQ(row.size, size) << path;
    // The row's time must match the file's current time exactly as file_stat reports it.
    EXPECT_EQ(row.mtime, mtime) << path;
    std::string content = file_content(full);
    uint8_t hash[32];
    // The whole-file hash is recomputed from disk and compared with the row's 32 bytes.
    hash32_bytes(content.data(), content.size(), hash);
    EXPECT_EQ(row.hash, std::string(reinterpret_cast<const char*>(hash), 32)) << path;
    check_chunk_rows(root, path, content);
  }
}

int engine_test::update(const engine_release& r, chunk_store* store, progress_log* p, const char* channel) {
  engine_opts o = opts_for(r, p, channel);
  return engine_update(root.c_str(), &r.m, store, &o);
}

int engine_test::plan(const engine_release& r, chunk_store* store, install_plan* out, progress_log* p,
                      const char* channel) {
  engine_opts o = opts_for(r, p, channel);
  return engine_plan(root.c_str(), &r.m, &o, store, out);
}

void engine_test::install(const engine_release& r, const char* channel) {
  // Each release gets its own cache folder named after it, so installing several releases in one
  // test never reuses a store.
  test_store store(dir / ("cache-" + r.name));
  store_release(&store.s, r);
  ASSERT_EQ(update(r, &store.s, nullptr, channel), 0);
}
