// Recovery of unfinished commits from the journal, including journals nobody should trust.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "support/log_capture.h"

namespace {

struct journal_test : engine_test {
  engine_release v1, v2;
  std::string journal = root + "/.zrq/commit.journal";
  void SetUp() override {
    make_release(&v1, releases, "r1", {{"a.dat", test_bytes(40000, 1)}, {"dir with space/b c.dat", test_bytes(40000, 2)}});
    install(v1);
    make_release(&v2, releases, "r2",
                 {{"a.dat", test_bytes(40000, 3)}, {"dir with space/b c.dat", test_bytes(40000, 4)},
                  {"seed.cfg", "x=1\n", file_mode_seed}});
  }
  // Leaves the state of a commit of v2 interrupted before any move.
  void stage_new_files() {
    for (const release_file& f : v2.files) write_text_file(root + "/" + f.path + ".zrqnew", f.content);
  }
  int recover_with_plan() {
    install_plan p;
    int rc = plan(v2, nullptr, &p);
    plan_free(&p);
    return rc;
  }
};

TEST_F(journal_test, journal_with_only_the_magic_completes_nothing_and_is_removed) {
  write_text_file(journal, "ZRQJ1\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  EXPECT_TRUE(log.contains("unfinished commit found, completing it")) << log.joined();
  EXPECT_FALSE(path_exists(journal));
  EXPECT_TRUE(has_content(root + "/.zrq/current.manifest", file_content(v2.manifest_path)));
}

TEST_F(journal_test, unreadable_journals_are_removed_without_touching_files) {
  stage_new_files();
  const std::string cases[] = {"ZRQJ2\nrelease r2\nfile a.dat\n", "ZRQJ", "", test_bytes(5000, 9)};
  for (const std::string& text : cases) {
    write_text_file(journal, text);
    log_capture log;
    EXPECT_EQ(recover_with_plan(), 0);
    EXPECT_TRUE(log.contains("journal unreadable, removing")) << log.joined();
    EXPECT_FALSE(log.contains("unfinished commit")) << log.joined();
    EXPECT_FALSE(path_exists(journal));
    EXPECT_TRUE(has_content(root + "/a.dat", v1.files[0].content));
    EXPECT_TRUE(path_exists(root + "/a.dat.zrqnew"));
  }
}

TEST_F(journal_test, journal_that_cannot_be_read_fails_the_run_and_stays) {
  std::filesystem::create_directories(journal);   // exists, cannot be read as a file
  install_plan p;
  EXPECT_EQ(plan(v2, nullptr, &p), 1);
  plan_free(&p);
  EXPECT_EQ(update(v2, nullptr), 1);
  EXPECT_TRUE(path_exists(journal));
}

TEST_F(journal_test, recovery_moves_and_records_every_listed_file) {
  // Line ends of either kind; a path with blanks is one path; another release is only noted.
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "crlf" : "lf");
    stage_new_files();
    std::string text = std::string("ZRQJ1\nrelease r-old") + eol + "file a.dat" + eol + "comment line" + eol +
                       "file dir with space/b c.dat" + eol + "file seed.cfg" + eol;
    write_text_file(journal, text);
    log_capture log;
    EXPECT_EQ(recover_with_plan(), 0);
    EXPECT_TRUE(log.contains("journal release r-old differs from manifest r2")) << log.joined();
    check_install(root, expect_release(v2));
    auto rows = db_rows(root);
    EXPECT_TRUE(rows["a.dat"]);
    EXPECT_FALSE(rows["seed.cfg"]);
    // Back to v1 files for the second round.
    write_release_files(root, v1);
  }
}

TEST_F(journal_test, listed_files_that_do_not_exist_are_skipped) {
  write_text_file(journal, "ZRQJ1\nrelease r2\nfile nowhere.dat\nfile a.dat\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  EXPECT_FALSE(path_exists(journal));
  EXPECT_EQ(db_rows(root).count("nowhere.dat"), 0u);
  EXPECT_TRUE(has_content(root + "/a.dat", v1.files[0].content));
}

TEST_F(journal_test, listed_file_the_manifest_does_not_know_is_completed_then_obsolete) {
  write_text_file(root + "/old.dat.zrqnew", "leftover of another release");
  write_text_file(journal, "ZRQJ1\nrelease r0\nfile old.dat\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  EXPECT_TRUE(log.contains("remove obsolete old.dat")) << log.joined();
  EXPECT_FALSE(path_exists(root + "/old.dat"));
  EXPECT_FALSE(path_exists(root + "/old.dat.zrqnew"));
  EXPECT_EQ(db_rows(root).count("old.dat"), 0u);
}

TEST_F(journal_test, paths_outside_the_install_folder_are_ignored) {
  write_text_file(dir / "outside.txt", "precious");
  write_text_file(dir / "outside.txt.zrqnew", "evil");
  std::string absolute = dir / "outside.txt";
  write_text_file(journal, "ZRQJ1\nrelease r2\nfile ../outside.txt\nfile " + absolute +
                               "\nfile C:/outside.txt\nfile a/../../outside.txt\nfile .zrq/state.db\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  EXPECT_EQ(log.count("ignored: not inside the install folder"), 5u) << log.joined();
  EXPECT_TRUE(has_content(dir / "outside.txt", "precious"));
  EXPECT_TRUE(has_content(dir / "outside.txt.zrqnew", "evil"));
  EXPECT_FALSE(path_exists(journal));
}

TEST_F(journal_test, journal_that_cannot_be_written_replaces_nothing) {
  std::filesystem::create_directories(journal + ".zrqtmp/blocked");   // the atomic write cannot create it
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  EXPECT_EQ(update(v2, &store.s), 1);
  EXPECT_FALSE(path_exists(journal));
  EXPECT_TRUE(has_content(root + "/a.dat", v1.files[0].content));
  EXPECT_EQ(db_rows(root).size(), 2u);
  std::filesystem::remove_all(journal + ".zrqtmp");
  ASSERT_EQ(update(v2, &store.s), 0);
  check_install(root, expect_release(v2));
}

TEST_F(journal_test, a_folder_in_the_way_keeps_the_journal_until_it_can_complete) {
  // A journal from a commit that stopped before moving c.dat, and since then a folder with the
  // player's files where c.dat goes: the move is never made over it, and the journal waits.
  engine_release v3;
  make_release(&v3, releases, "r3",
               {{"a.dat", test_bytes(40000, 5)}, {"b.dat", test_bytes(40000, 6)}, {"c.dat", test_bytes(40000, 7)}});
  test_store store(dir / "cache");
  store_release(&store.s, v3);
  write_text_file(root + "/a.dat", v3.files[0].content);
  write_text_file(root + "/b.dat.zrqnew", v3.files[1].content);
  write_text_file(root + "/c.dat.zrqnew", v3.files[2].content);
  write_text_file(journal, "ZRQJ1\nrelease r3\nfile b.dat\nfile c.dat\n");
  std::filesystem::create_directories(root + "/c.dat/inner");
  write_text_file(root + "/c.dat/inner/file", "in the way");
  for (int pass = 0; pass < 2; pass++) {
    log_capture log;
    install_plan p;
    EXPECT_EQ(plan(v3, &store.s, &p), 7);
    plan_free(&p);
    EXPECT_TRUE(log.contains("c.dat stands where a release file goes and holds files: kept")) << log.joined();
    EXPECT_TRUE(path_exists(journal));
    EXPECT_EQ(file_content(root + "/c.dat/inner/file"), "in the way");
  }
  std::filesystem::remove_all(root + "/c.dat");
  install_plan p;
  EXPECT_EQ(plan(v3, &store.s, &p), 0);
  EXPECT_EQ(p.rebuild_files, 0u);
  plan_free(&p);
  check_install(root, expect_release(v3));
}

}  // namespace
