// What the engine does with a damaged or hostile work folder: a documented result code and log
// line, the old files intact. (A volume that runs full or turns read-only: full_disk_posix_test.)
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "kit/file.h"
#include "support/log_capture.h"

namespace {

struct bad_input_test : engine_test {
  engine_release v1, v2;
  void SetUp() override {
    make_release(&v1, releases, "r1", {{"data/a.dat", test_bytes(60000, 1)}, {"top.dat", test_bytes(30000, 2)}});
    make_release(&v2, releases, "r2",
                 {{"data/a.dat", test_bytes(60000, 3)}, {"top.dat", test_bytes(30000, 2)},
                  {"big.dat", test_bytes(3 << 20, 4)}});
  }
  void exec_sql(const std::string& sql) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open((root + "/.zrq/state.db").c_str(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
    sqlite3_close(conn);
  }
};

TEST_F(bad_input_test, garbage_state_db_fails_with_1_until_it_is_deleted) {
  install(v1);
  std::string db = root + "/.zrq/state.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  write_text_file(db, test_bytes(20000, 5));
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  {
    log_capture log;
    install_plan p;
    EXPECT_EQ(plan(v2, &store.s, &p), 1);
    plan_free(&p);
    EXPECT_EQ(update(v2, &store.s), 1);
    EXPECT_EQ(log.count("sqlite schema: ") + log.count("sqlite open "), 2u) << log.joined();
  }
  EXPECT_TRUE(has_content(root + "/data/a.dat", v1.files[0].content));
  // The repair: delete the database; every file is hashed again and recorded as found.
  std::remove(db.c_str());
  ASSERT_EQ(update(v2, &store.s), 0);
  check_install(root, expect_release(v2));
}

TEST_F(bad_input_test, foreign_database_fails_to_prepare) {
  install(v1);
  exec_sql("DROP TABLE files; CREATE TABLE files(name TEXT);");
  log_capture log;
  EXPECT_EQ(update(v2, nullptr), 1);
  EXPECT_TRUE(log.contains("sqlite prepare: ")) << log.joined();
  EXPECT_TRUE(has_content(root + "/top.dat", v1.files[1].content));
}

TEST_F(bad_input_test, rows_naming_paths_outside_the_folder_touch_nothing_there) {
  install(v1);
  // A chunk that the new big.dat needs, lying in a file beside the install folder.
  std::string bait = v2.files[2].content;
  write_text_file(dir / "victim.dat", bait);
  uint64_t size = 0, mtime = 0;
  ASSERT_TRUE(file_stat((dir / "victim.dat").c_str(), &size, &mtime));
  const manifest_chunk& c = v2.m.chunks[v2.m.files[2].chunks[0]];
  char hex[33];
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", c.id[i]);
  exec_sql("INSERT INTO files VALUES('../victim.dat', " + std::to_string(size) + ", " + std::to_string(mtime) +
           ", zeroblob(32), 'r1', 1);"
           "INSERT INTO chunks VALUES('../victim.dat', 0, x'" + std::string(hex) + "', " + std::to_string(c.raw) + ");");
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  install_plan p;
  ASSERT_EQ(plan(v2, nullptr, &p), 0);
  EXPECT_EQ(p.reuse_bytes, 0u) << "a file outside the install folder is no source";
  plan_free(&p);
  log_capture log;
  ASSERT_EQ(update(v2, &store.s), 0);
  EXPECT_TRUE(log.contains("reused 0.0 MiB from existing files")) << log.joined();
  EXPECT_TRUE(log.contains("obsolete path ../victim.dat ignored: not inside the install folder")) << log.joined();
  EXPECT_TRUE(has_content(dir / "victim.dat", bait));
  check_install(root, expect_release(v2));
}

}  // namespace

// A folder where a release file goes: an empty one gives way; one with content is kept and named,
// at the plan, at the update and when a journal left by an earlier pass wants to move a file there.
TEST_F(bad_input_test, folder_where_a_release_file_goes) {
  install(v1);
  test_store store(dir / "cache");
  store_release(&store.s, v2);
  std::filesystem::create_directories(root + "/big.dat");
  {
    log_capture log;
    ASSERT_EQ(update(v2, &store.s), 0) << log.joined();
    EXPECT_TRUE(log.contains("stood where a release file goes: removed")) << log.joined();
  }
  check_install(root, expect_release(v2));

  std::filesystem::remove(root + "/big.dat");
  std::filesystem::create_directories(root + "/big.dat/saves");
  write_text_file(root + "/big.dat/saves/player.sav", "progress");
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    log_capture log;
    char* named = nullptr;
    engine_opts o = opts_for(v2);
    o.folder_in_way = &named;
    install_plan p;
    EXPECT_EQ(engine_plan(root.c_str(), &v2.m, &o, &store.s, &p), 7);
    plan_free(&p);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named, "big.dat");
    free(named);
    named = nullptr;
    EXPECT_EQ(engine_update(root.c_str(), &v2.m, &store.s, &o), 7);
    free(named);
    EXPECT_TRUE(log.contains("big.dat stands where a release file goes and holds files: kept")) << log.joined();
    EXPECT_EQ(file_content(root + "/big.dat/saves/player.sav"), "progress");
    EXPECT_TRUE(has_content(root + "/data/a.dat", v2.files[0].content));
  }

  // A journal that still has to move a built file where the folder now stands.
  write_text_file(root + "/big.dat.zrqnew", v2.files[2].content);
  write_text_file(root + "/.zrq/commit.journal", "ZRQJ1\nrelease r2\nfile big.dat\n");
  EXPECT_EQ(update(v2, &store.s), 7);
  EXPECT_TRUE(path_exists(root + "/.zrq/commit.journal"));
  EXPECT_EQ(file_content(root + "/big.dat/saves/player.sav"), "progress");

  // The player moves the folder away: the next pass completes.
  std::filesystem::remove_all(root + "/big.dat");
  ASSERT_EQ(update(v2, &store.s), 0);
  check_install(root, expect_release(v2));
}
