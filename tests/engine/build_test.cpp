// The build: where each chunk's bytes come from, and what a failed or cancelled build leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "engine/state_db.h"
#include "kit/file.h"
#include "support/log_capture.h"

namespace {

using build_test = engine_test;

// Builds the exact line the engine logs, so tests can match it with log.contains; bytes are
// divided by 1048576 and printed with one decimal, e.g. 0 and 1048576 give "reused 0.0 MiB from
// existing files, 1.0 MiB from the store".
std::string reused_line(uint64_t from_files, uint64_t from_store) {
  char line[128];
  snprintf(line, sizeof line, "reused %.1f MiB from existing files, %.1f MiB from the store", from_files / 1048576.0,
           from_store / 1048576.0);
  return line;
}

TEST_F(build_test, repeated_chunk_is_copied_at_each_offset) {
  // Bytes without a cut point are cut every 262144 bytes: four equal chunks.
  std::string zeros(4 * 262144, '\0');
  engine_release r;
  make_release(&r, releases, "r1", {{"zeros.bin", zeros}, {"empty.bin", ""}});
  // The four equal pieces are stored once, so the manifest lists one chunk while the file refers
  // to it four times.
  ASSERT_EQ(r.m.chunk_count, 1u);
  ASSERT_EQ(r.m.files[0].nchunks, 4u);
  log_capture log;
  install(r);
  // With an empty folder every byte comes from the store, and each of the four offsets counts: 4 ×
  // 262144 = 1048576 bytes, logged as 1.0 MiB.
  EXPECT_TRUE(log.contains(reused_line(0, zeros.size()))) << log.joined();
  check_install(root, expect_release(r));   // four chunk rows at 0, 256 KiB, 512 KiB, 768 KiB
}

// v2's new.dat has the same bytes as the installed src.dat, so each of its chunks can be copied
// from src.dat instead of the store.
struct source_test : build_test {
  engine_release v1, v2;
  std::string content = test_bytes(1 << 20, 11);
  void SetUp() override {
    make_release(&v1, releases, "r1", {{"src.dat", content}});
    install(v1);
    make_release(&v2, releases, "r2", {{"new.dat", content}});
  }
  // Bytes of src.dat's chunks that lie wholly in its first n bytes.
  uint64_t chunk_bytes_within(uint64_t n) {
    // Walks the chunks in file order and counts one only if it ends at or before n; with chunks of
    // 200000 and 250000 bytes and n = 400000, the first ends at 200000 and counts, the second ends
    // at 450000 and does not, giving 200000.
    uint64_t sum = 0, offset = 0;
    for (uint32_t i = 0; i < v1.m.files[0].nchunks; i++) {
      uint32_t raw = v1.m.chunks[v1.m.files[0].chunks[i]].raw;
      if (offset + raw <= n) sum += raw;
      offset += raw;
    }
    return sum;
  }
};

TEST_F(source_test, source_truncated_after_the_scan_falls_back_to_the_store) {
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  progress_log progress;
  // Between the scan and the build, as another program might.
  progress.on_report = [&](const std::string& stage, uint64_t done, uint64_t total) {
    // Cutting the file when the scan reports done == total leaves rows that still name the full
    // src.dat, so the build discovers the loss itself.
    if (stage == "scan" && done == total) std::filesystem::resize_file(root + "/src.dat", content.size() / 2);
  };
  log_capture log;
  ASSERT_EQ(update(v2, &store.s, &progress), 0) << log.joined();
  uint64_t from_files = chunk_bytes_within(content.size() / 2);
  EXPECT_GT(from_files, 0u);
  // Chunks still wholly inside the first half come from src.dat; the rest falls back to the store,
  // and the two sums add up to the whole file.
  EXPECT_TRUE(log.contains(reused_line(from_files, content.size() - from_files))) << log.joined();
  check_install(root, expect_release(v2));
}

TEST_F(source_test, source_truncated_without_the_chunk_in_store_gives_4) {
  test_store store(dir / "cache");
  progress_log progress;
  progress.on_report = [&](const std::string& stage, uint64_t done, uint64_t total) {
    // The store here is empty, so a chunk lost by the cut has no second source.
    if (stage == "scan" && done == total) std::filesystem::resize_file(root + "/src.dat", 1000);
  };
  log_capture log;
  EXPECT_EQ(update(v2, &store.s, &progress), 4);
  EXPECT_EQ(log.count(" not in store"), 1u) << log.joined();
  EXPECT_TRUE(log.contains("build failed for new.dat")) << log.joined();
  // The failed build leaves no new.dat behind, only the old src.dat.
  EXPECT_EQ(list_files(root), (std::set<std::string>{"src.dat"}));
}

TEST_F(source_test, row_with_another_length_is_not_read) {
  // The row says src.dat holds the first chunk, with a length that is not the manifest's.
  const manifest_chunk& first = v2.m.chunks[v2.m.files[0].chunks[0]];
  state_db* db = nullptr;
  ASSERT_EQ(state_db_open((root + "/.zrq/state.db").c_str(), &db), 0);
  uint64_t size = 0, mtime = 0;
  ASSERT_TRUE(file_stat((root + "/src.dat").c_str(), &size, &mtime));
  // Offset 0 and a length one byte longer than the manifest's chunk, with the chunk's id copied in
  // below.
  chunk_loc loc{0, first.raw + 1, {}};
  memcpy(loc.id, first.id, 16);
  uint8_t hash[32] = {};
  ASSERT_EQ(set_file(db, "src.dat", size, mtime, hash, "r1", true, &loc, 1), 0);
  state_db_close(db);
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  log_capture log;
  ASSERT_EQ(update(v2, &store.s), 0);
  // The mismatched row is not used as a source: every byte comes from the store.
  EXPECT_TRUE(log.contains(reused_line(0, content.size()))) << log.joined();
  check_install(root, expect_release(v2));
}

// A cancelled build keeps what it placed, verified chunk by chunk, and the next build starts from it.
TEST_F(build_test, cancel_in_the_third_file_keeps_its_pieces_for_the_next_build) {
  engine_release r;
  make_release(&r, releases, "r1",
               {{"1.dat", test_bytes(30000, 12)}, {"2.dat", test_bytes(30000, 13)}, {"3.dat", test_bytes(8 << 20, 14)}});
  ASSERT_GE(r.m.files[2].nchunks, 64u);
  test_store store(dir / "cache");
  store_release(&store.s, r);
  progress_log progress;
  progress.cancel_stage = "build";
  // The first two files hold 60000 bytes together, so the cancel falls just after the third file
  // has begun.
  progress.cancel_after = 60000;   // the report after the third file's first chunks
  {
    log_capture log;
    EXPECT_EQ(update(r, &store.s, &progress), 6);
    EXPECT_FALSE(log.contains("build failed")) << log.joined();
    EXPECT_TRUE(log.contains("the unfinished files are kept for the next pass")) << log.joined();
  }
  EXPECT_TRUE(path_exists(root + "/3.dat.zrqnew"));
  EXPECT_FALSE(path_exists(root + "/3.dat"));
  ASSERT_GE(progress.done.size(), 2u);
  EXPECT_EQ(progress.stages.back(), "build");
  // The build's total covers all three files: 60000 plus 8 MiB.
  EXPECT_EQ(progress.total.back(), 60000u + (8 << 20));
  log_capture log;
  ASSERT_EQ(update(r, &store.s), 0);
  EXPECT_TRUE(log.contains("resuming: ")) << log.joined();
  // If the second build reported every byte as copied from the store, the kept .zrqnew pieces were
  // thrown away.
  EXPECT_FALSE(log.contains(reused_line(0, 60000u + (8 << 20)))) << "the kept pieces were copied again";
  check_install(root, expect_release(r));
}

TEST_F(build_test, chunk_longer_than_the_buffer_is_refused_unread) {
  engine_release r;
  make_release(&r, releases, "r1", {{"a.dat", test_bytes(40000, 15)}});
  test_store store(dir / "cache");
  store_release(&store.s, r);
  // One byte more than the 262144-byte chunk buffer; the build must refuse the chunk with code 3
  // and write nothing.
  r.m.chunks[0].raw = 262145;   // no reader would accept this manifest; the build must not trust it either
  log_capture log;
  EXPECT_EQ(update(r, &store.s), 3);
  EXPECT_TRUE(log.contains("too large (262145 bytes)")) << log.joined();
  EXPECT_TRUE(log.contains("build failed for a.dat")) << log.joined();
  EXPECT_TRUE(list_files(root).empty());
}

TEST_F(build_test, store_chunk_that_fails_verification_gives_3_and_keeps_old_files) {
  engine_release v1, v2;
  make_release(&v1, releases, "r1", {{"a.dat", test_bytes(40000, 16)}});
  install(v1);
  make_release(&v2, releases, "r2", {{"a.dat", test_bytes(40000, 17)}});
  std::string cache = dir / "cache";
  {
    // The store is closed at the end of this scope, so its bundle files can be damaged on disk and
    // then opened again below.
    test_store store(cache);
    store_release(&store.s, v2);
  }
  for (const auto& entry : std::filesystem::directory_iterator(cache + "/bundles")) {
    std::fstream f(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    // Eight bytes at offset 100 of each bundle, so a chunk read from it fails verification.
    f.seekp(100);
    f.write("garbage!", 8);
  }
  test_store store(cache);
  log_capture log;
  EXPECT_EQ(update(v2, &store.s), 3);
  EXPECT_TRUE(log.contains("; reading again")) << log.joined();
  EXPECT_TRUE(log.contains("build failed for a.dat")) << log.joined();
  // The failed update leaves v1's a.dat untouched.
  check_install(root, expect_release(v1));
}

TEST_F(build_test, large_files_every_2000th_and_the_last_log_a_line) {
  engine_release r;
  std::vector<release_file> files = {{"small0.bin", "x"}, {"big.bin", std::string(64 << 20, '\0')}, {"small2.bin", "y"}};
  make_release(&r, releases, "r1", files);
  test_store store(dir / "cache");
  store_release(&store.s, r);
  log_capture log;
  ASSERT_EQ(update(r, &store.s), 0);
  // The 64 MiB file and the last file each log a line; the first small file does not. 64 MiB is
  // 0.0625 GiB, printed as 0.06.
  EXPECT_EQ(log.count("built "), 2u) << log.joined();
  EXPECT_TRUE(log.contains("built 2/3  0.06/0.06 GiB  ")) << log.joined();
  EXPECT_TRUE(log.contains("built 3/3  0.06/0.06 GiB  ")) << log.joined();
}

TEST_F(build_test, four_thousand_and_one_small_files_log_three_lines) {
#ifdef _WIN32
  // Under Wine every chunk_file call costs ~80 ms (its read touches the whole 64 MiB window), and
  // making this release cuts 4001 files: ten minutes for a check of three log lines.
  GTEST_SKIP() << "too slow under Wine";
#endif
  // Thousands of flushes: only where they are cheap.
  if (!path_exists("/dev/shm")) GTEST_SKIP() << "no memory file system";
  // The destructor removes the memory folder even when an assertion ends the test early.
  struct shm_folder {
    std::string path;
    ~shm_folder() { std::filesystem::remove_all(path); }
  } fast{"/dev/shm/kaldro-engine-" + std::filesystem::path(dir.path).filename().string()};
  // root points into the memory folder, so this update builds there instead of the usual temporary
  // folder.
  root = fast.path + "/game";
  engine_release r;
  std::vector<release_file> files;
  for (int i = 0; i < 4001; i++) files.push_back({"d/" + std::to_string(i), std::to_string(i)});
  make_release(&r, fast.path, "r1", files);
  test_store store(fast.path + "/cache");
  store_release(&store.s, r);
  log_capture log;
  EXPECT_EQ(update(r, &store.s), 0);
  // Lines at the 2000th and 4000th file and one for the last, 4001: three in all.
  EXPECT_EQ(log.count("built "), 3u) << log.joined();
  EXPECT_TRUE(log.contains("built 2000/4001 "));
  EXPECT_TRUE(log.contains("built 4000/4001 "));
  EXPECT_TRUE(log.contains("built 4001/4001 "));
}

}  // namespace
