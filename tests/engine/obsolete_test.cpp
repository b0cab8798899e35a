// Obsolete files: what a release drops goes, every time the release changes (also after a
// repair has deleted the database), a file that cannot go is tried again, and a case-only rename
// never deletes the release's own file where the file system takes both names for one.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "kit/file.h"
#include "support/log_capture.h"

namespace {

struct obsolete_test : engine_test {
  engine_release v1, v2;
  const std::string a_pak = test_bytes(70000, 1);
  void SetUp() override {
    make_release(&v1, releases, "r1",
                 {{"a.pak", a_pak}, {"Data/drop.bin", test_bytes(30000, 2)}, {"seed.cfg", "x=1\n", file_mode_seed}});
    make_release(&v2, releases, "r2", {{"a.pak", a_pak}});
    write_text_file(root + "/notes.txt", "the player's own file");
    install(v1);
  }
  // What a repair does first: the database goes, the files stay.
  void forget_database() {
    for (const char* name : {"state.db", "state.db-wal", "state.db-shm"}) std::filesystem::remove(root + "/.zrq/" + name);
  }
  // As v1's install left it (MinGW's copy_file cannot overwrite).
  void install_current_manifest(const engine_release& r) {
    std::filesystem::remove(root + "/.zrq/current.manifest");
    std::filesystem::copy_file(r.manifest_path, root + "/.zrq/current.manifest");
  }
  install_plan plan_v2() {
    install_plan p;
    EXPECT_EQ(plan(v2, nullptr, &p), 0);
    return p;
  }
};

TEST_F(obsolete_test, a_release_that_only_drops_files_removes_them) {
  for (bool repaired : {false, true}) {
    SCOPED_TRACE(repaired ? "after a repair" : "database kept");
    if (repaired) {
      write_release_files(root, v1);
      install_current_manifest(v1);
      forget_database();
    }
    install_plan p = plan_v2();
    EXPECT_EQ(p.rebuild_files, 0u);
    EXPECT_EQ(p.obsolete_files, 1u);
    EXPECT_TRUE(plan_has_work(&p));
    plan_free(&p);
    log_capture log;
    ASSERT_EQ(update(v2, nullptr), 0);
    EXPECT_TRUE(log.contains("remove obsolete Data/drop.bin")) << log.joined();
    EXPECT_FALSE(path_exists(root + "/Data/drop.bin"));
    EXPECT_TRUE(has_content(root + "/seed.cfg", "x=1\n"));
    EXPECT_TRUE(has_content(root + "/notes.txt", "the player's own file"));
    EXPECT_TRUE(has_content(root + "/.zrq/current.manifest", file_content(v2.manifest_path)));
    EXPECT_EQ(db_rows(root).count("Data/drop.bin"), 0u);
    p = plan_v2();
    EXPECT_FALSE(plan_has_work(&p)) << "nothing is left to do once the release is in place";
    plan_free(&p);
  }
}

TEST_F(obsolete_test, a_file_that_cannot_be_removed_is_tried_again_on_the_next_pass) {
  for (bool repaired : {false, true}) {
    SCOPED_TRACE(repaired ? "after a repair" : "database kept");
    write_release_files(root, v1);
    install_current_manifest(v1);
    if (repaired) forget_database();
    // A folder with content cannot be deleted as a file, on either platform.
    std::filesystem::remove(root + "/Data/drop.bin");
    write_text_file(root + "/Data/drop.bin/inside", "held");
    log_capture log;
    ASSERT_EQ(update(v2, nullptr), 0);
    EXPECT_TRUE(log.contains("cannot remove obsolete Data/drop.bin")) << log.joined();
    EXPECT_TRUE(log.contains("tried again on the next pass")) << log.joined();
    EXPECT_TRUE(db_rows(root)["Data/drop.bin"]) << "the row is what makes the next pass try again";
    std::filesystem::remove_all(root + "/Data/drop.bin");
    write_text_file(root + "/Data/drop.bin", "free now");
    install_plan p = plan_v2();
    EXPECT_EQ(p.obsolete_files, 1u);
    plan_free(&p);
    ASSERT_EQ(update(v2, nullptr), 0);
    EXPECT_FALSE(path_exists(root + "/Data/drop.bin"));
    EXPECT_EQ(db_rows(root).count("Data/drop.bin"), 0u);
  }
}

// A rename that only changes case: where the file system takes both names for one file (Windows,
// for every letter of Unicode) the file stays; elsewhere the old name is a file of its own and goes.
TEST_F(obsolete_test, case_only_renames) {
  struct row {
    const char* old_name;
    const char* new_name;
  };
  const row rows[] = {
      {"Data/a.pak", "data/A.pak"},
      {"\xc3\x82m thanh.pak", "\xc3\xa2m thanh.pak"},                       // Âm thanh / âm thanh
      {"\xe1\xba\xa0i/B\xe1\xbb\x9d.dat", "\xe1\xba\xa1i/b\xe1\xbb\x9c.dat"},   // Ại/Bờ / ại/bỜ
      {"\xd0\x9c\xd0\xb8\xd1\x80.txt", "\xd0\xbc\xd0\xb8\xd1\x80.txt"},       // Мир / мир
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.new_name);
    temp_dir scratch;
    std::string game = scratch / "game";
    engine_release before, after;
    make_release(&before, scratch / "releases", "c1", {{r.old_name, a_pak}});
    make_release(&after, scratch / "releases", "c2", {{r.new_name, a_pak}});
    engine_opts o1 = opts_for(before), o2 = opts_for(after);
    test_store store(scratch / "cache");
    store_release(&store.s, before);
    ASSERT_EQ(engine_update(game.c_str(), &before.m, &store.s, &o1), 0);
    log_capture log;
    ASSERT_EQ(engine_update(game.c_str(), &after.m, &store.s, &o2), 0);
    // Read through the kit: the names are UTF-8, which std::filesystem on Windows would take for ANSI.
    byte_buf bytes{};
    ASSERT_TRUE(read_whole_file((game + "/" + r.new_name).c_str(), &bytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data), bytes.len), a_pak);
    buf_free(&bytes);
#ifdef _WIN32
    EXPECT_TRUE(log.contains("kept: a release file differs only in case")) << log.joined();
#else
    EXPECT_TRUE(log.contains(std::string("remove obsolete ") + r.old_name)) << log.joined();
    EXPECT_FALSE(path_exists(game + "/" + r.old_name));
#endif
  }
}

}  // namespace
