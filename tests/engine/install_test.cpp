// Whole engine runs: first install, updates that reuse local files, file modes, obsolete files,
// stale database rows, missing chunks and the free-space rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "engine/state_db.h"
#include "kit/mem.h"
#include "support/log_capture.h"

namespace {

// These sizes feed the figures below: game_exe is 300000 bytes and a_pak 1048576, so v1's files
// total 300000 + 1048576 + 0 + 50000 + 9 = 1398585 bytes, counting the 9-byte config.cfg.
const std::string game_exe = test_bytes(300000, 1);
const std::string a_pak = test_bytes(1 << 20, 2);
// An insertion in the middle: most chunks stay, including some the new version takes from the old.
const std::string a_pak_v2 = a_pak.substr(0, 500000) + test_bytes(1000, 99) + a_pak.substr(500000);
// A new file made mostly of another file's chunks.
const std::string b_pak_v2 = game_exe + test_bytes(70000, 3);

// Keys a chunk by its 16 raw id bytes, so ids can go in a std::set and be looked up in a release's
// chunks map; the length is given because an id may hold zero bytes.
std::string id_key(const uint8_t* id) { return std::string(reinterpret_cast<const char*>(id), 16); }

// Raw bytes of the chunks of the listed files that the other release holds (held) or not, each
// distinct chunk once or every occurrence.
uint64_t chunk_raw(const engine_release& r, const std::set<std::string>& files, const engine_release& other, bool held,
                   bool distinct) {
  std::set<std::string> seen;
  uint64_t sum = 0;
  for (uint32_t j = 0; j < r.m.file_count; j++) {
    if (!files.count(r.m.files[j].path)) continue;
    for (uint32_t i = 0; i < r.m.files[j].nchunks; i++) {
      const manifest_chunk& c = r.m.chunks[r.m.files[j].chunks[i]];
      // insert reports false for an id already seen in any of the listed files; with distinct set
      // such repeats are skipped, so a chunk shared by a.pak and b.pak counts once, as the plan's
      // totals do, while with it clear every occurrence counts, as the log's totals do.
      if (!seen.insert(id_key(c.id)).second && distinct) continue;
      // held picks the side: true sums the chunks the other release also has, false the ones it
      // lacks.
      if ((other.chunks.count(id_key(c.id)) > 0) == held) sum += c.raw;
    }
  }
  return sum;
}

// Every case starts from v1: a binary, a 1 MiB pak, an empty file, a path with blanks and a seed
// config; cases that need a second release build v2 themselves.
struct install_test : engine_test {
  engine_release v1, v2;
  void SetUp() override {
    make_release(&v1, releases, "r1",
                 {{"Bin64/Game.exe", game_exe},
                  {"data/a.pak", a_pak},
                  {"data/empty.txt", ""},
                  {"dir with space/x y.dat", test_bytes(50000, 4)},
                  {"config.cfg", "volume=5\n", file_mode_seed}});
  }
};

TEST_F(install_test, first_install_from_the_store_alone) {
  test_store store(dir / "cache");
  install_plan p;
  ASSERT_EQ(plan(v1, &store.s, &p), 0);
  // All five count, the empty file and the seed included, since nothing is on disk yet.
  EXPECT_EQ(p.rebuild_files, 5u);
  // With an empty store every chunk of the manifest is fetched.
  EXPECT_EQ(p.fetch_count, v1.m.chunk_count);
  uint64_t comp = 0, raw = 0;
  for (uint32_t i = 0; i < v1.m.chunk_count; i++) {
    comp += v1.m.chunks[i].comp;
    raw += v1.m.chunks[i].raw;
  }
  // fetch_bytes sums the compressed sizes, fetch_raw_bytes the raw ones.
  EXPECT_EQ(p.fetch_bytes, comp);
  EXPECT_EQ(p.fetch_raw_bytes, raw);
  plan_free(&p);

  store_release(&store.s, v1);   // what the download does
  // The same plan after the store is filled: nothing is left to fetch and all raw bytes count as
  // cached.
  ASSERT_EQ(plan(v1, &store.s, &p), 0);
  EXPECT_EQ(p.fetch_count, 0u);
  EXPECT_EQ(p.cached_bytes, raw);
  EXPECT_EQ(p.reuse_bytes, 0u);
  // rebuild_bytes is the sum of the file sizes: 300000 + 1048576 + 0 + 50000 + 9 = 1398585.
  EXPECT_EQ(p.rebuild_bytes, game_exe.size() + a_pak.size() + 50000 + 9);
  plan_free(&p);
  // After plan_free the fetch list pointer is null.
  EXPECT_EQ(p.fetch, nullptr);

  log_capture log;
  progress_log progress;
  // The joined log is printed only when the run fails, to show what the engine reported.
  ASSERT_EQ(update(v1, &store.s, &progress), 0) << log.joined();
  check_install(root, expect_release(v1));
  EXPECT_TRUE(log.contains("commit done: 5 files, release r1")) << log.joined();
  // 1398585 / 1048576 is about 1.33, printed to one decimal as 1.3; nothing was on disk to reuse.
  EXPECT_TRUE(log.contains("reused 0.0 MiB from existing files, 1.3 MiB from the store")) << log.joined();
  // Byte figures are in GiB to two places, so 1398585 bytes shows as 0.00.
  EXPECT_TRUE(log.contains("built 5/5  0.00/0.00 GiB")) << log.joined();
  // The committed manifest is copied byte for byte under .zrq.
  EXPECT_TRUE(has_content(root + "/.zrq/current.manifest", file_content(v1.manifest_path)));
  auto rows = db_rows(root);
  // db_rows maps each path to whether the engine installed it: the seed gets a row marked false,
  // while rebuilt files, the empty one too, are marked true.
  EXPECT_FALSE(rows["config.cfg"]);
  EXPECT_TRUE(rows["Bin64/Game.exe"]);
  EXPECT_TRUE(rows["data/empty.txt"]);
  // The screen follows the stages in order and ends each at its total.
  ASSERT_FALSE(progress.stages.empty());
  // commit is the last stage, and its count ends at the five files.
  EXPECT_EQ(progress.stages.back(), "commit");
  EXPECT_EQ(progress.done.back(), 5u);
}

TEST_F(install_test, update_takes_most_chunks_from_existing_files) {
  install(v1);
  // v2 keeps three files as they are, inserts 1000 bytes into a.pak and adds b.pak, which starts
  // with Game.exe's bytes.
  make_release(&v2, releases, "r2",
               {{"Bin64/Game.exe", game_exe},
                {"data/a.pak", a_pak_v2},
                {"data/b.pak", b_pak_v2},
                {"data/empty.txt", ""},
                {"dir with space/x y.dat", test_bytes(50000, 4)},
                {"config.cfg", "volume=5\n", file_mode_seed}});
  test_store store(dir / "cache");
  // Only these two differ from what v1 put on disk.
  std::set<std::string> rebuilt = {"data/a.pak", "data/b.pak"};

  install_plan p;
  ASSERT_EQ(plan(v2, &store.s, &p), 0);
  EXPECT_EQ(p.rebuild_files, 2u);
  // current_bytes counts only the files left as they are: 300000 + 50000 + 0 = 350000.
  EXPECT_EQ(p.current_bytes, game_exe.size() + 50000 + 0);
  // Distinct counts, matching how the plan totals reuse and fetch.
  uint64_t reuse = chunk_raw(v2, rebuilt, v1, true, true);
  uint64_t fresh = chunk_raw(v2, rebuilt, v1, false, true);
  EXPECT_EQ(p.reuse_bytes, reuse);
  EXPECT_EQ(p.fetch_raw_bytes, fresh);
  // A bound rather than an exact figure: reuse must exceed twice the fetched bytes.
  EXPECT_GT(reuse, 2 * fresh) << "most chunks should come from the old files";
  plan_free(&p);

  store_release_except(&store.s, v2, v1);   // the download: only what no local file holds
  log_capture log;
  // The store lacks the chunks v1 already holds, so this succeeds only by reading them from the
  // files v1 left.
  ASSERT_EQ(update(v2, &store.s), 0) << log.joined();
  check_install(root, expect_release(v2));
  // The log gives a reason per rebuilt file: a.pak differs from v2's, b.pak is not there.
  EXPECT_TRUE(log.contains("needs rebuild: data/a.pak (changed on disk)")) << log.joined();
  EXPECT_TRUE(log.contains("needs rebuild: data/b.pak (missing)")) << log.joined();
  EXPECT_TRUE(log.contains("commit done: 2 files, release r2")) << log.joined();
  // Counted per occurrence; a.pak's unchanged chunks came from its own old version.
  char expected[128];
  // %.1f matches the engine's one-decimal MiB figures, and the sums here count every occurrence.
  snprintf(expected, sizeof expected, "reused %.1f MiB from existing files, %.1f MiB from the store",
           chunk_raw(v2, rebuilt, v1, true, false) / 1048576.0, chunk_raw(v2, rebuilt, v1, false, false) / 1048576.0);
  EXPECT_TRUE(log.contains(expected)) << expected << "\n" << log.joined();
}

TEST_F(install_test, second_scan_of_an_unchanged_install_reads_nothing_and_keeps_rows) {
  install(v1);
  auto before = db_rows(root);
  log_capture log;
  install_plan p;
  // No store is passed: with nothing to rebuild the plan needs none.
  ASSERT_EQ(plan(v1, nullptr, &p), 0);
  EXPECT_EQ(p.rebuild_files, 0u);
  // 300000 + 1048576 + 50000 = 1398576; the empty file adds nothing.
  EXPECT_EQ(p.current_bytes, game_exe.size() + a_pak.size() + 50000);   // the seed is not counted
  plan_free(&p);
  // The rows compare equal, so a scan that finds every file as recorded rewrites none.
  EXPECT_EQ(db_rows(root), before);
  EXPECT_TRUE(log.contains("plan: 0 files (0.0 MiB) to rebuild; 0 chunks to fetch (0.0 MiB), reuse 0.0 MiB, cached 0.0 MiB"))
      << log.joined();
}

TEST_F(install_test, seed_files_are_installed_when_missing_and_left_alone_otherwise) {
  // Puts every v1 file in place without the engine, so the run finds them rather than installs
  // them.
  write_release_files(root, v1);
  // The player's own edit of the seed, differing in length and content from the release's.
  write_text_file(root + "/config.cfg", "volume=9\nmine\n");
  test_store store(dir / "cache");
  install_plan p;
  ASSERT_EQ(plan(v1, &store.s, &p), 0);
  // Nothing to rebuild: the other files match, and a seed that exists is left as it is.
  EXPECT_EQ(p.rebuild_files, 0u);
  plan_free(&p);
  ASSERT_EQ(update(v1, &store.s), 0);
  EXPECT_TRUE(has_content(root + "/config.cfg", "volume=9\nmine\n"));
  // Files found present are recorded as not installed by us: never removed later.
  auto rows = db_rows(root);
  EXPECT_FALSE(rows["data/a.pak"]);
  // A seed found in place gets no row at all.
  EXPECT_EQ(rows.count("config.cfg"), 0u);

  // With the seed gone, the next run has to write it from the release.
  std::remove((root + "/config.cfg").c_str());
  store_release(&store.s, v1, {"config.cfg"});
  ASSERT_EQ(update(v1, &store.s), 0);
  EXPECT_TRUE(has_content(root + "/config.cfg", "volume=5\n"));
  // Once the engine has written the seed, its row is false, as for files found in place.
  EXPECT_FALSE(db_rows(root)["config.cfg"]);
}

TEST_F(install_test, overlay_files_follow_the_channel) {
  // One base file and two overlays, one per channel; which overlays are installed depends on the
  // channel passed to plan and update.
  make_release(&v2, releases, "r2",
               {{"base.dat", test_bytes(20000, 5)},
                {"ov/vn.dat", test_bytes(20000, 6), file_mode_overlay, "vn"},
                {"ov/tw.dat", test_bytes(20000, 7), file_mode_overlay, "tw"}});
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  struct channel_case {
    const char* channel;
    std::set<std::string> present;
  } cases[] = {{nullptr, {"base.dat"}},
               {"vn", {"base.dat", "ov/vn.dat"}},
               // Another channel's overlay is not protected: ov/vn.dat is obsolete now.
               {"tw", {"base.dat", "ov/tw.dat"}},
               // Nothing to rebuild, the obsolete step still runs.
               {nullptr, {"base.dat"}}};
  // The cases run in order on one install, each starting from what the one before left.
  for (const channel_case& c : cases) {
    SCOPED_TRACE(c.channel ? c.channel : "no channel");
    install_plan p;
    // Plan and update get the same channel; the plan is freed unread, so only its result code is
    // checked.
    ASSERT_EQ(plan(v2, &store.s, &p, nullptr, c.channel), 0);
    plan_free(&p);
    ASSERT_EQ(update(v2, &store.s, nullptr, c.channel), 0);
    // Comparing the exact set also shows that the previous channel's overlay is gone.
    EXPECT_EQ(list_files(root), c.present);
  }
  // After the last case, run without a channel, the install matches v2 as seen with no channel.
  check_install(root, expect_release(v2));
}

TEST_F(install_test, path_listed_twice_takes_the_last_entry_that_applies) {
  // lang.dat is listed once per channel and dup.dat twice with no channel; expect_release(v2,
  // channel) works out which entry each path gets.
  make_release(&v2, releases, "r2",
               {{"lang.dat", "vietnamese", file_mode_overlay, "vn"},
                {"lang.dat", "taiwanese", file_mode_overlay, "tw"},
                {"dup.dat", "first"},
                {"dup.dat", "second"}});
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  // Going from vn to tw on one install: lang.dat must switch from "vietnamese" to "taiwanese",
  // while dup.dat holds "second" both times.
  for (const char* channel : {"vn", "tw"}) {
    SCOPED_TRACE(channel);
    ASSERT_EQ(update(v2, &store.s, nullptr, channel), 0);
    check_install(root, expect_release(v2, channel));
    install_plan p;
    ASSERT_EQ(plan(v2, &store.s, &p, nullptr, channel), 0);
    EXPECT_EQ(p.rebuild_files, 0u) << "nothing left to do once installed";
    plan_free(&p);
  }
}

TEST_F(install_test, dropped_files_are_removed_unless_seeded_or_found) {
  // Written before any install, with the bytes v1 lists for it, so the engine finds it rather than
  // writes it.
  write_text_file(root + "/found.dat", "was here first");
  make_release(&v1, releases, "r1",
               {{"keep.dat", test_bytes(30000, 8)},
                {"drop.dat", test_bytes(30000, 9)},
                {"nested/drop2.dat", test_bytes(30000, 10)},
                {"seed.cfg", "a=1\n", file_mode_seed},
                {"found.dat", "was here first"}});
  install(v1);
  // v2 keeps keep.dat with new bytes and drops everything else.
  make_release(&v2, releases, "r2", {{"keep.dat", test_bytes(30000, 11)}});
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  log_capture log;
  ASSERT_EQ(update(v2, &store.s), 0);
  EXPECT_TRUE(log.contains("remove obsolete drop.dat")) << log.joined();
  EXPECT_TRUE(log.contains("remove obsolete nested/drop2.dat")) << log.joined();
  // drop.dat and nested/drop2.dat go; the seed and the found file stay, their rows being false.
  EXPECT_EQ(list_files(root), (std::set<std::string>{"keep.dat", "seed.cfg", "found.dat"}));
  auto rows = db_rows(root);
  // A removed file loses its row as well.
  EXPECT_EQ(rows.count("drop.dat"), 0u);
  EXPECT_FALSE(rows.at("seed.cfg"));
  EXPECT_FALSE(rows.at("found.dat"));
  check_install(root, expect_release(v2));
  // v2's manifest replaces v1's under .zrq.
  EXPECT_TRUE(has_content(root + "/.zrq/current.manifest", file_content(v2.manifest_path)));
}

TEST_F(install_test, update_with_nothing_to_rebuild_still_removes_obsolete_files) {
  install(v1);
  // Both files equal v1's, so nothing is built and no store is needed; empty.txt and the file with
  // blanks in its path are dropped.
  make_release(&v2, releases, "r2", {{"Bin64/Game.exe", game_exe}, {"data/a.pak", a_pak}});
  log_capture log;
  ASSERT_EQ(update(v2, nullptr), 0);
  EXPECT_TRUE(log.contains("plan: 0 files to build (0.00 GiB), 0.00 GiB already current, scan ")) << log.joined();
  // What stays: the two kept files and the seed.
  EXPECT_EQ(list_files(root), (std::set<std::string>{"Bin64/Game.exe", "data/a.pak", "config.cfg"}));
  EXPECT_TRUE(has_content(root + "/.zrq/current.manifest", file_content(v2.manifest_path)));
}

TEST_F(install_test, stale_row_costs_a_read_never_a_wrong_byte) {
  // Here v1 is a single src.dat holding a_pak's bytes.
  make_release(&v1, releases, "r1", {{"src.dat", a_pak}});
  install(v1);
  // Changed behind our back with size and time kept: the row still promises a.pak's chunks.
  std::string damaged = a_pak;
  // Flips one byte in every 4096: 256 of 1048576 bytes change and the size stays.
  for (size_t i = 0; i < damaged.size(); i += 4096) damaged[i] ^= 0x5a;
  rewrite_keeping_time(root + "/src.dat", damaged);
  // new.dat has exactly the chunks src.dat's row records, so the plan takes them all from src.dat.
  make_release(&v2, releases, "r2", {{"new.dat", a_pak}});

  // An empty store leaves src.dat as the only source.
  test_store empty(dir / "empty-cache");
  install_plan p;
  ASSERT_EQ(plan(v2, &empty.s, &p), 0);
  EXPECT_EQ(p.fetch_count, 0u) << "the plan trusts the unchanged row";
  // All 1048576 bytes are planned as reuse.
  EXPECT_EQ(p.reuse_bytes, a_pak.size());
  plan_free(&p);
  {
    // Result 4: the promised chunk is nowhere; the old file stays, nothing new is left behind.
    log_capture log;
    EXPECT_EQ(update(v2, &empty.s), 4);
    // The log reports a chunk that is not in the store.
    EXPECT_TRUE(log.contains(" not in store")) << log.joined();
    EXPECT_TRUE(log.contains("build failed for new.dat")) << log.joined();
    EXPECT_EQ(list_files(root), (std::set<std::string>{"src.dat"}));
    EXPECT_TRUE(has_content(root + "/src.dat", damaged));
  }
  test_store store(dir / "cache");
  // A full store lets the next run complete.
  store_release(&store.s, v2);
  log_capture log;
  ASSERT_EQ(update(v2, &store.s), 0) << log.joined();
  // This time nothing is taken from src.dat: all 1048576 bytes, 1.0 MiB, come from the store.
  EXPECT_TRUE(log.contains("reused 0.0 MiB from existing files, 1.0 MiB from the store")) << log.joined();
  check_install(root, expect_release(v2));
}

// Replaces engine_free_space during the free-space case; it ignores the path and returns whatever
// the case has set.
uint64_t fake_free_bytes;
uint64_t fake_free_space(const char*) { return fake_free_bytes; }

TEST_F(install_test, free_space_must_cover_the_new_files_and_a_margin) {
  test_store store(dir / "cache");
  store_release(&store.s, v1);
  // The v1 total: 300000 + 1048576 + 50000 + 9 = 1398585 bytes.
  uint64_t rebuild = game_exe.size() + a_pak.size() + 50000 + 9;
  auto saved = engine_free_space;
  engine_free_space = fake_free_space;
  // 268435456 bytes is the 0.25 GiB margin; one byte short of total plus margin must fail.
  fake_free_bytes = rebuild + 268435456 - 1;
  {
    log_capture log;
    // Result 1: the run stops before anything is written.
    EXPECT_EQ(update(v1, &store.s), 1);
    // The figure is what the pass holds at its peak: the new files and the margin.
    EXPECT_TRUE(log.contains("not enough free space: need 0.25 GiB, have 0.25 GiB")) << log.joined();
    EXPECT_TRUE(list_files(root).empty());
  }
  // Exactly total plus margin is enough.
  fake_free_bytes = rebuild + 268435456;
  EXPECT_EQ(update(v1, &store.s), 0);
  // Restores the real free-space hook for the cases that follow.
  engine_free_space = saved;
  check_install(root, expect_release(v1));
}

TEST_F(install_test, empty_manifest_scans_nothing_and_succeeds) {
  install(v1);
  engine_release none;
  // A release with no files.
  make_release(&none, releases, "r0", {});
  progress_log progress;
  install_plan p;
  // Planning an empty manifest reports a single stage, ending at 0 of 0.
  ASSERT_EQ(plan(none, nullptr, &p, &progress), 0);
  EXPECT_EQ(p.rebuild_files, 0u);
  EXPECT_EQ(p.fetch_count, 0u);
  plan_free(&p);
  ASSERT_EQ(progress.stages.size(), 1u);
  EXPECT_EQ(progress.done[0], 0u);
  EXPECT_EQ(progress.total[0], 0u);
  log_capture log;
  EXPECT_EQ(update(none, nullptr), 0);
  EXPECT_TRUE(log.contains("plan: 0 files to build")) << log.joined();
  // Everything v1 installed is obsolete now; the seed stays.
  EXPECT_EQ(list_files(root), (std::set<std::string>{"config.cfg"}));
}

TEST_F(install_test, engine_open_creates_a_missing_install_folder) {
  // Three folder levels that don't exist yet.
  std::string fresh = dir / "not/yet/there";
  engine_opts o = opts_for(v1);
  install_plan p;
  // Calls the engine directly, with the options the fixture derives from v1 and no store.
  ASSERT_EQ(engine_plan(fresh.c_str(), &v1.m, &o, nullptr, &p), 0);
  EXPECT_EQ(p.rebuild_files, 5u);
  plan_free(&p);
  // Planning alone creates the folder with .zrq/state.db inside.
  EXPECT_TRUE(path_exists(fresh + "/.zrq/state.db"));
}

}  // namespace
