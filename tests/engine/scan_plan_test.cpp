// The scan's decisions and the plan's forecast.
#include <gtest/gtest.h>

#include <set>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "support/log_capture.h"

namespace {

using scan_test = engine_test;

// Names run f/1000.txt upward, so with 25 files the twentieth is f/1019.txt and the twenty-first
// f/1020.txt. The four-digit numbers keep the same order as i whether compared as text or as
// numbers.
std::vector<release_file> small_files(int n) {
  std::vector<release_file> files;
  for (int i = 0; i < n; i++) files.push_back({"f/" + std::to_string(1000 + i) + ".txt", "file " + std::to_string(i)});
  return files;
}

TEST_F(scan_test, wrong_size_is_rebuilt_unhashed_and_missing_files_are_named) {
  engine_release v1;
  make_release(&v1, releases, "r1", {{"a.dat", test_bytes(40000, 1)}, {"b.dat", test_bytes(40000, 2)}});
  install(v1);
  auto rows_before = db_rows(root);
  // Shrinking a.dat changes its size, which the scan takes as changed without hashing it. Removing
  // b.dat covers the missing case.
  write_text_file(root + "/a.dat", "short now");
  std::remove((root + "/b.dat").c_str());
  log_capture log;
  install_plan p;
  ASSERT_EQ(plan(v1, nullptr, &p), 0);
  EXPECT_EQ(p.rebuild_files, 2u);
  // 80000 is 40000 + 40000: neither file can supply any of its own chunks from disk.
  EXPECT_EQ(p.fetch_raw_bytes, 80000u);
  plan_free(&p);
  EXPECT_TRUE(log.contains("  needs rebuild: a.dat (changed on disk)")) << log.joined();
  EXPECT_TRUE(log.contains("  needs rebuild: b.dat (missing)")) << log.joined();
  auto rows = db_rows(root);
  EXPECT_EQ(rows.count("a.dat"), 1u) << "a file of the wrong size is not hashed: its row stays";
  EXPECT_EQ(rows.count("b.dat"), 0u) << "a missing file loses its row";
}

TEST_F(scan_test, only_the_first_twenty_rebuilds_are_logged) {
  engine_release r;
  make_release(&r, releases, "r1", small_files(25));
  log_capture log;
  install_plan p;
  ASSERT_EQ(plan(r, nullptr, &p), 0);
  EXPECT_EQ(p.rebuild_files, 25u);
  plan_free(&p);
  // All 25 rebuilds are counted, but only 20 are logged: f/1000.txt through f/1019.txt.
  EXPECT_EQ(log.count("  needs rebuild: "), 20u);
  EXPECT_TRUE(log.contains("needs rebuild: f/1019.txt (missing)"));
  EXPECT_FALSE(log.contains("needs rebuild: f/1020.txt"));
}

TEST_F(scan_test, file_without_row_is_hashed_and_recorded_as_found) {
  engine_release r;
  make_release(&r, releases, "r1", {{"good.dat", test_bytes(40000, 3)}, {"bad.dat", test_bytes(40000, 4)}});
  // The files are written but never installed, so neither has a row and both must be hashed.
  write_release_files(root, r);
  // The size is unchanged, so only a hash can tell bad.dat from its manifest entry.
  write_text_file(root + "/bad.dat", test_bytes(40000, 5));   // same size, other bytes
  install_plan p;
  ASSERT_EQ(plan(r, nullptr, &p), 0);
  EXPECT_EQ(p.rebuild_files, 1u);
  // good.dat matches and counts as current (40000 bytes); bad.dat is the one rebuild.
  EXPECT_EQ(p.current_bytes, 40000u);
  plan_free(&p);
  auto rows = db_rows(root);
  ASSERT_EQ(rows.size(), 2u);
  // Hashing gives both files a row, the mismatching one included; the flag db_rows reports stays
  // false for each.
  EXPECT_FALSE(rows["good.dat"]);
  EXPECT_FALSE(rows["bad.dat"]);
}

TEST_F(scan_test, chunk_needed_by_three_files_is_counted_once) {
  // Three identical files share every chunk.
  std::string same = test_bytes(200000, 6);
  engine_release r;
  make_release(&r, releases, "r1", {{"1.dat", same}, {"2.dat", same}, {"3.dat", same}});
  install_plan p;
  ASSERT_EQ(plan(r, nullptr, &p), 0);
  EXPECT_EQ(p.rebuild_files, 3u);
  // Rebuild counts every file, 3 × 200000 = 600000 bytes, while fetch holds each chunk once,
  // 200000 bytes.
  EXPECT_EQ(p.rebuild_bytes, 600000u);
  EXPECT_EQ(p.fetch_count, r.m.files[0].nchunks);
  EXPECT_EQ(p.fetch_raw_bytes, 200000u);
  // The fetch list follows the order in which chunks are first needed, here the first file's
  // order.
  for (uint64_t i = 0; i < p.fetch_count; i++) EXPECT_EQ(p.fetch[i], r.m.files[0].chunks[i]) << "order of first need";
  plan_free(&p);
}

TEST_F(scan_test, changed_source_outside_the_manifest_is_planned_for_download) {
  engine_release v1, v2;
  std::string content = test_bytes(300000, 7);
  make_release(&v1, releases, "r1", {{"src.dat", content}});
  install(v1);
  make_release(&v2, releases, "r2", {{"new.dat", content}});
  install_plan p;
  ASSERT_EQ(plan(v2, nullptr, &p), 0);
  // new.dat's content already exists in the installed src.dat, so all 300000 bytes can be reused
  // and nothing fetched.
  EXPECT_EQ(p.reuse_bytes, 300000u);
  EXPECT_EQ(p.fetch_count, 0u);
  plan_free(&p);
  // src.dat is outside v2, so the scan does not revisit it. The expectations still require the
  // next plan to stop reusing it and fetch all 300000 bytes.
  write_text_file(root + "/src.dat", content + "appended");   // not rescanned: not in v2
  ASSERT_EQ(plan(v2, nullptr, &p), 0);
  EXPECT_EQ(p.reuse_bytes, 0u);
  EXPECT_EQ(p.fetch_raw_bytes, 300000u);
  plan_free(&p);
}

TEST_F(scan_test, chunk_in_store_and_in_a_file_counts_as_cached) {
  engine_release v1, v2;
  std::string content = test_bytes(100000, 8);
  make_release(&v1, releases, "r1", {{"src.dat", content}});
  install(v1);
  make_release(&v2, releases, "r2", {{"src.dat", content}, {"copy.dat", content}});
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  install_plan p;
  ASSERT_EQ(plan(v2, &store.s, &p), 0);
  // copy.dat's chunks are both in the store and in src.dat on disk; the expectations count them as
  // cached and not as reuse.
  EXPECT_EQ(p.cached_bytes, 100000u);
  EXPECT_EQ(p.reuse_bytes, 0u);
  plan_free(&p);
}

TEST_F(scan_test, cancel_before_the_call_stops_after_two_reports_and_writes_no_rows) {
  engine_release r;
  make_release(&r, releases, "r1", small_files(300));
  write_release_files(root, r);
  progress_log progress;
  // Cancel is already set when plan starts.
  progress.cancel = 1;
  install_plan p;
  EXPECT_EQ(plan(r, nullptr, &p, &progress), 6);
  EXPECT_EQ(p.rebuild_files, 0u);
  EXPECT_EQ(p.fetch, nullptr);
  EXPECT_EQ(progress.stages, (std::vector<std::string>{"scan", "scan"}));
  // Even cancelled, the scan reports its start and its end (0 and 300 of 300). Plan returns 6,
  // leaves the plan empty and records no rows.
  EXPECT_EQ(progress.done, (std::vector<uint64_t>{0, 300}));
  EXPECT_EQ(progress.total, (std::vector<uint64_t>{300, 300}));
  EXPECT_TRUE(db_rows(root).empty());
  // update sees the same cancel flag and returns the same code.
  EXPECT_EQ(update(r, nullptr, &progress), 6);
}

TEST_F(scan_test, cancel_seen_at_file_256_keeps_what_was_recorded) {
  engine_release r;
  make_release(&r, releases, "r1", small_files(300));
  write_release_files(root, r);
  progress_log progress;
  progress.cancel_stage = "scan";
  progress.cancel_after = 255;
  install_plan p;
  EXPECT_EQ(plan(r, nullptr, &p, &progress), 6);
  // Reports come at 0, at 256 and at the final 300; the cancel takes effect at the 256-file
  // report.
  EXPECT_EQ(progress.done, (std::vector<uint64_t>{0, 256, 300}));
  EXPECT_EQ(db_rows(root).size(), 256u) << "the scan's transaction is committed after a cancel";
}

}  // namespace
