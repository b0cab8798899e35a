// Recovery of unfinished commits from the journal, including journals nobody should trust.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "support/log_capture.h"

namespace {

// Every case starts with v1 installed, a.dat plus a file with blanks in its path, and v2 ready
// with new bytes for both and a seed file.
struct journal_test : engine_test {
  engine_release v1, v2;
  // The journal file the engine reads; cases write it by hand.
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
    // Writes each v2 file beside its target as path plus .zrqnew, the staged copy a commit moves
    // into place.
    for (const release_file& f : v2.files) write_text_file(root + "/" + f.path + ".zrqnew", f.content);
  }
  // Plans v2 with no store; the plan is what recovers a journal, so only its result code matters
  // here.
  int recover_with_plan() {
    install_plan p;
    int rc = plan(v2, nullptr, &p);
    plan_free(&p);
    return rc;
  }
};

TEST_F(journal_test, journal_with_only_the_magic_completes_nothing_and_is_removed) {
  // Only the header line: no release line and no file lines.
  write_text_file(journal, "ZRQJ1\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  EXPECT_TRUE(log.contains("unfinished commit found, completing it")) << log.joined();
  EXPECT_FALSE(path_exists(journal));
  EXPECT_TRUE(has_content(root + "/.zrq/current.manifest", file_content(v2.manifest_path)));
}

TEST_F(journal_test, unreadable_journals_are_removed_without_touching_files) {
  stage_new_files();
  // Four unreadable forms: a different header version, a header cut off before its line end, an
  // empty file and arbitrary bytes.
  const std::string cases[] = {"ZRQJ2\nrelease r2\nfile a.dat\n", "ZRQJ", "", test_bytes(5000, 9)};
  for (const std::string& text : cases) {
    write_text_file(journal, text);
    log_capture log;
    EXPECT_EQ(recover_with_plan(), 0);
    EXPECT_TRUE(log.contains("journal unreadable, removing")) << log.joined();
    EXPECT_FALSE(log.contains("unfinished commit")) << log.joined();
    EXPECT_FALSE(path_exists(journal));
    // Nothing is moved or deleted: a.dat keeps v1's bytes and the staged copy stays.
    EXPECT_TRUE(has_content(root + "/a.dat", v1.files[0].content));
    EXPECT_TRUE(path_exists(root + "/a.dat.zrqnew"));
  }
}

TEST_F(journal_test, journal_that_cannot_be_read_fails_the_run_and_stays) {
  std::filesystem::create_directories(journal);   // exists, cannot be read as a file
  install_plan p;
  // Both plan and update return 1, and the journal is left for a later run.
  EXPECT_EQ(plan(v2, nullptr, &p), 1);
  plan_free(&p);
  EXPECT_EQ(update(v2, nullptr), 1);
  EXPECT_TRUE(path_exists(journal));
}

// A leftover ".zrqnew" is moved only when it is the journal release's file; whatever else lies
// there is deleted and the file in place stays. Line ends of either kind; a path with blanks is
// one path; the journal's release is found beside the one being installed.
TEST_F(journal_test, recovery_moves_only_the_journal_release_own_files) {
  // v3 lists only a.dat, so installing it must find r2's manifest elsewhere to judge the staged
  // files.
  engine_release v3;
  make_release(&v3, releases, "r3", {{"a.dat", test_bytes(40000, 5)}});
  std::filesystem::create_directories(root + "/.zrq/manifests");
  // Puts r2's manifest in .zrq/manifests, where recovery finds it when the release being installed
  // is not the journal's.
  std::filesystem::copy_file(v2.manifest_path, root + "/.zrq/manifests/r2.manifest");
  const std::string a_new = v2.files[0].content, a_old = v1.files[0].content;
  struct row {
    const char* name;
    std::string piece;          // a.dat.zrqnew ("" for none)
    const engine_release* installing;
    const char* eol;
    std::string a_after;
  };
  // Each row gives the staged a.dat piece, the release passed to plan, the journal's line end and
  // the a.dat expected afterwards; only a piece equal to r2's a.dat is moved.
  const row rows[] = {
      {"complete", a_new, &v2, "\n", a_new},
      {"complete, crlf", a_new, &v2, "\r\n", a_new},
      {"truncated", a_new.substr(0, 25000), &v2, "\n", a_old},
      {"same size, other bytes", test_bytes(40000, 8), &v2, "\n", a_old},
      {"absent", "", &v2, "\n", a_old},
      {"complete, release found in the manifests folder", a_new, &v3, "\n", a_new},
      {"truncated, release found in the manifests folder", a_new.substr(0, 100), &v3, "\n", a_old},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row resets the files to v1 and restages all of v2, then puts its own a.dat piece in
    // place.
    write_release_files(root, v1);
    stage_new_files();
    if (r.piece.empty()) std::filesystem::remove(root + "/a.dat.zrqnew");
    else write_text_file(root + "/a.dat.zrqnew", r.piece);
    // The journal names r2 and three files; the comment line is not a file line and is skipped.
    std::string text = std::string("ZRQJ1\nrelease r2") + r.eol + "file a.dat" + r.eol + "comment line" + r.eol +
                       "file dir with space/b c.dat" + r.eol + "file seed.cfg" + r.eol;
    write_text_file(journal, text);
    log_capture log;
    install_plan p;
    // Plan runs recovery first, whichever release is being installed.
    EXPECT_EQ(plan(*r.installing, nullptr, &p), 0);
    plan_free(&p);
    EXPECT_TRUE(has_content(root + "/a.dat", r.a_after));
    // r3 no longer lists it: completed, then removed as obsolete.
    if (r.installing == &v2) EXPECT_TRUE(has_content(root + "/dir with space/b c.dat", v2.files[1].content));
    else EXPECT_FALSE(path_exists(root + "/dir with space/b c.dat"));
    EXPECT_TRUE(has_content(root + "/seed.cfg", "x=1\n"));
    // The removal message appears exactly when a piece existed and was rejected.
    EXPECT_EQ(log.contains("a.dat.zrqnew is not the file of release r2: removed, the file in place stays"),
              r.a_after == a_old && !r.piece.empty())
        << log.joined();
    // No staged copy of a.dat is left in any row, whether it was moved or deleted.
    EXPECT_EQ(list_files(root).count("a.dat.zrqnew"), 0u);
    EXPECT_FALSE(path_exists(journal));
    auto rows_now = db_rows(root);
    // b c.dat keeps a row only while the installed release still lists it.
    EXPECT_EQ(rows_now.count("dir with space/b c.dat"), r.installing == &v2 ? 1u : 0u);
    EXPECT_FALSE(rows_now["seed.cfg"]) << "a seed file is the player's once written";
    // Cleared so the next row starts without the seed.
    std::filesystem::remove(root + "/seed.cfg");
  }
}

// The fault this guards: a journal that outlived its commit, then a build that crashed half way.
TEST_F(journal_test, leftover_journal_with_a_truncated_piece_leaves_a_current_install_alone) {
  // All of v2 is in place before a stale journal and a 1000-byte piece of a.dat appear.
  install(v2);
  write_text_file(root + "/a.dat.zrqnew", v2.files[0].content.substr(0, 1000));
  write_text_file(journal, "ZRQJ1\nrelease r2\nfile a.dat\n");
  install_plan p;
  ASSERT_EQ(plan(v2, nullptr, &p), 0);
  // The piece doesn't match r2's a.dat, so the good file is not replaced and nothing needs
  // rebuilding.
  EXPECT_EQ(p.rebuild_files, 0u);
  EXPECT_EQ(p.fetch_count, 0u);
  plan_free(&p);
  check_install(root, expect_release(v2));
}

TEST_F(journal_test, listed_files_that_do_not_exist_are_skipped) {
  // nowhere.dat has neither a piece nor a file; a.dat has no staged piece either.
  write_text_file(journal, "ZRQJ1\nrelease r2\nfile nowhere.dat\nfile a.dat\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  EXPECT_FALSE(path_exists(journal));
  EXPECT_EQ(db_rows(root).count("nowhere.dat"), 0u);
  // a.dat keeps v1's bytes, since there was no piece to move.
  EXPECT_TRUE(has_content(root + "/a.dat", v1.files[0].content));
}

TEST_F(journal_test, listed_file_of_an_unknown_release_leaves_nothing_behind) {
  stage_new_files();
  write_text_file(root + "/old.dat.zrqnew", "leftover of another release");
  // r0 is neither the release being installed nor under .zrq/manifests, so no piece can be
  // checked.
  write_text_file(journal, "ZRQJ1\nrelease r0\nfile old.dat\nfile a.dat\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  EXPECT_TRUE(log.contains("journal release r0: its manifest is not on this machine")) << log.joined();
  // Without a manifest both staged pieces are deleted and none is moved.
  EXPECT_FALSE(path_exists(root + "/old.dat"));
  EXPECT_FALSE(path_exists(root + "/old.dat.zrqnew"));
  EXPECT_FALSE(path_exists(root + "/a.dat.zrqnew"));
  EXPECT_TRUE(has_content(root + "/a.dat", v1.files[0].content));
  EXPECT_EQ(db_rows(root).count("old.dat"), 0u);
}

TEST_F(journal_test, paths_outside_the_install_folder_are_ignored) {
  write_text_file(dir / "outside.txt", "precious");
  write_text_file(dir / "outside.txt.zrqnew", "evil");
  std::string absolute = dir / "outside.txt";
  // Five paths: a parent step, an absolute path, a drive path, a path that climbs out through a
  // folder, and the engine's own state database.
  write_text_file(journal, "ZRQJ1\nrelease r2\nfile ../outside.txt\nfile " + absolute +
                               "\nfile C:/outside.txt\nfile a/../../outside.txt\nfile .zrq/state.db\n");
  log_capture log;
  EXPECT_EQ(recover_with_plan(), 0);
  // Each is logged once, so the count is 5, the .zrq entry among them.
  EXPECT_EQ(log.count("ignored: not inside the install folder"), 5u) << log.joined();
  EXPECT_TRUE(has_content(dir / "outside.txt", "precious"));
  // The staged file beside the outside one is left alone too.
  EXPECT_TRUE(has_content(dir / "outside.txt.zrqnew", "evil"));
  EXPECT_FALSE(path_exists(journal));
}

TEST_F(journal_test, journal_that_cannot_be_written_replaces_nothing) {
  std::filesystem::create_directories(journal + ".zrqtmp/blocked");   // the atomic write cannot create it
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  // The commit stops with result 1 before moving any file: a.dat is still v1's and the database
  // still holds v1's two rows.
  EXPECT_EQ(update(v2, &store.s), 1);
  EXPECT_FALSE(path_exists(journal));
  EXPECT_TRUE(has_content(root + "/a.dat", v1.files[0].content));
  EXPECT_EQ(db_rows(root).size(), 2u);
  std::filesystem::remove_all(journal + ".zrqtmp");
  // With the blocker gone, the same update completes.
  ASSERT_EQ(update(v2, &store.s), 0);
  check_install(root, expect_release(v2));
}

TEST_F(journal_test, a_folder_in_the_way_keeps_the_journal_until_it_can_complete) {
  // A journal from a commit that stopped before moving c.dat, and since then a folder with the
  // player's files where c.dat goes: the move is never made over it, and the journal waits.
  engine_release v3;
  // Three files; the case sets up a commit that has already moved a.dat and staged b and c.
  make_release(&v3, releases, "r3",
               {{"a.dat", test_bytes(40000, 5)}, {"b.dat", test_bytes(40000, 6)}, {"c.dat", test_bytes(40000, 7)}});
  test_store store(dir / "cache");
  store_release(&store.s, v3);
  write_text_file(root + "/a.dat", v3.files[0].content);
  write_text_file(root + "/b.dat.zrqnew", v3.files[1].content);
  write_text_file(root + "/c.dat.zrqnew", v3.files[2].content);
  write_text_file(journal, "ZRQJ1\nrelease r3\nfile b.dat\nfile c.dat\n");
  // A folder holding a player's file now stands where c.dat goes.
  std::filesystem::create_directories(root + "/c.dat/inner");
  write_text_file(root + "/c.dat/inner/file", "in the way");
  // Two passes show the outcome repeats: each plan returns 7, keeps the journal and leaves the
  // folder's file alone.
  for (int pass = 0; pass < 2; pass++) {
    log_capture log;
    install_plan p;
    EXPECT_EQ(plan(v3, &store.s, &p), 7);
    plan_free(&p);
    EXPECT_TRUE(log.contains("c.dat stands where a release file goes and holds files: kept")) << log.joined();
    EXPECT_TRUE(path_exists(journal));
    EXPECT_EQ(file_content(root + "/c.dat/inner/file"), "in the way");
  }
  // Once the folder is gone, the next plan finishes the journal and nothing is left to rebuild.
  std::filesystem::remove_all(root + "/c.dat");
  install_plan p;
  EXPECT_EQ(plan(v3, &store.s, &p), 0);
  EXPECT_EQ(p.rebuild_files, 0u);
  plan_free(&p);
  check_install(root, expect_release(v3));
}

}  // namespace
