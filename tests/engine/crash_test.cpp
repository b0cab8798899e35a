// Crash safety: a child process runs the update and ends abruptly at a named point; the next
// engine run must leave the folder equal to the release byte for byte, with rows that match the
// disk and no ".zrqnew" or journal behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/crash_hook.h"
#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "engine/test_platform.h"
#include "support/log_capture.h"

namespace {

// The server of a crash test: a chunk store that hands out its chunks one by one.
struct store_server {
  const manifest* m;
  chunk_store* store;
  uint64_t asked = 0;
};

int serve_from_store(const uint32_t* wanted, uint64_t count, chunk_deliver_fn deliver, void* target, void* context) {
  store_server* server = static_cast<store_server*>(context);
  std::vector<uint8_t> raw(262144);
  server->asked += count;
  for (uint64_t i = 0; i < count; i++) {
    store_entry e;
    if (!store_find(server->store, server->m->chunks[wanted[i]].id, &e)) return 1;
    if (store_read(server->store, &e, raw.data(), raw.size()) != 0) return 1;
    if (!deliver(wanted[i], raw.data(), target)) return 1;
  }
  return 0;
}

// Runs only as the child of a crash test, which passes what to run in the environment.
TEST(engine_crash_child, run_engine_until_the_crash_point) {
  const char* root = std::getenv("KALDRO_CHILD_ROOT");
  if (!root) GTEST_SKIP() << "runs only as the child of a crash test";
  const char* manifest_path = std::getenv("KALDRO_CHILD_MANIFEST");
  manifest m{};
  ASSERT_EQ(manifest_read(manifest_path, &m), 0);
  chunk_store store{};
  ASSERT_EQ(store_open(&store, std::getenv("KALDRO_CHILD_STORE")), 0);
  engine_crash_at = std::getenv("KALDRO_CRASH_AT");
  engine_opts opts{};
  opts.manifest_path = manifest_path;
  // With KALDRO_CHILD_FETCH the store is the server, not a local source: chunks arrive by fetch.
  store_server server{&m, &store};
  chunk_store* local = &store;
  if (std::getenv("KALDRO_CHILD_FETCH")) {
    opts.fetch = serve_from_store;
    opts.fetch_context = &server;
    local = nullptr;
  }
  int rc;
  if (std::string(std::getenv("KALDRO_CHILD_ENTRY")) == "plan") {
    install_plan p;
    rc = engine_plan(root, &m, &opts, local, &p);
    plan_free(&p);
  } else {
    rc = engine_update(root, &m, local, &opts);
  }
  EXPECT_EQ(rc, 0);
  store_close(&store);
  manifest_free(&m);
}

struct crash_test : engine_test {
  engine_release v1, v2;
  std::string cache = dir / "cache";
  std::string journal = root + "/.zrq/commit.journal";
  // The files of v2 that the update rebuilds, in commit order.
  const std::vector<std::string> rebuilt = {"a.dat", "b.dat", "new dir/d e.dat", "c.dat"};

  void SetUp() override {
    std::string a = test_bytes(600000, 1);
    make_release(&v1, releases, "r1",
                 {{"a.dat", a}, {"b.dat", test_bytes(200000, 2)}, {"gone.dat", test_bytes(50000, 3)},
                  {"seed.cfg", "a=1\n", file_mode_seed}, {"same.dat", test_bytes(70000, 4)}});
    install(v1);
    // a.dat's new version takes most of its chunks from the old one.
    make_release(&v2, releases, "r2",
                 {{"a.dat", a.substr(0, 300000) + "inserted" + a.substr(300000)},
                  {"b.dat", test_bytes(200000, 5)},
                  {"new dir/d e.dat", test_bytes(90000, 6)},
                  {"same.dat", test_bytes(70000, 4)},
                  {"seed.cfg", "a=2\n", file_mode_seed},
                  {"c.dat", test_bytes(30000, 7)}});
    test_store store(cache);
    store_release_except(&store.s, v2, v1);
  }

  int run_child(const std::string& point, const char* entry = "update", bool fetch = false) {
    std::vector<std::pair<std::string, std::string>> env = {{"KALDRO_CHILD_ROOT", root},
                                                            {"KALDRO_CHILD_MANIFEST", v2.manifest_path},
                                                            {"KALDRO_CHILD_STORE", cache},
                                                            {"KALDRO_CRASH_AT", point},
                                                            {"KALDRO_CHILD_ENTRY", entry}};
    if (fetch) env.push_back({"KALDRO_CHILD_FETCH", "1"});
    return run_test_child("engine_crash_child.*", env);
  }

  std::string content_of(const engine_release& r, const std::string& path) {
    for (const release_file& f : r.files) {
      if (f.path == path) return f.content;
    }
    return "<absent>";
  }

  // The state a crash after `moved` moves leaves: moved files new, the others old beside a ".zrqnew".
  void expect_moved(int moved) {
    for (int k = 0; k < static_cast<int>(rebuilt.size()); k++) {
      const std::string full = root + "/" + rebuilt[k];
      SCOPED_TRACE(rebuilt[k]);
      if (k < moved) {
        EXPECT_TRUE(has_content(full, content_of(v2, rebuilt[k])));
        EXPECT_FALSE(path_exists(full + ".zrqnew"));
      } else {
        if (content_of(v1, rebuilt[k]) == "<absent>") {
          EXPECT_FALSE(path_exists(full));
        } else {
          EXPECT_TRUE(has_content(full, content_of(v1, rebuilt[k])));
        }
        EXPECT_TRUE(path_exists(full + ".zrqnew"));
      }
    }
  }

  void expect_v2() {
    folder_expectation e = expect_release(v2);
    e.files["seed.cfg"] = "a=1\n";   // a seed that exists is left alone
    e.absent.insert("gone.dat");
    check_install(root, e);
    EXPECT_TRUE(has_content(root + "/.zrq/current.manifest", file_content(v2.manifest_path)));
  }
};

struct crash_case {
  const char* point;
  bool journal_left;   // the next run must complete a commit
  int moved;           // files already moved at the crash (-1: during the build)
};

const crash_case crash_cases[] = {
    {"build:1", false, -1},      // during the build: old files, some .zrqnew, no journal
    {"journal", false, 0},       // during the journal write: at most its .zrqtmp
    {"move:0", true, 0},         // journal written, nothing moved
    {"move:1", true, 1},
    {"move:3", true, 3},
    {"move:4", true, 4},         // every move done, rows not committed
    {"db_commit", true, 4},      // rows committed, obsolete files still there
    {"obsolete:1", true, 4},     // during the obsolete removal
    {"journal_delete", true, 4}, // current.manifest written, journal not yet deleted
};

// Test listings name the case by its crash point, not by its bytes.
void PrintTo(const crash_case& c, std::ostream* out) { *out << c.point; }

struct crash_point_test : crash_test, ::testing::WithParamInterface<crash_case> {};

TEST_P(crash_point_test, next_run_completes_or_redoes_the_update) {
  const crash_case& c = GetParam();
  ASSERT_EQ(run_child(c.point), 9) << "the child did not stop at " << c.point;
  EXPECT_EQ(path_exists(journal), c.journal_left);
  if (c.moved < 0) {
    EXPECT_TRUE(has_content(root + "/a.dat", content_of(v1, "a.dat")));
    EXPECT_TRUE(path_exists(root + "/a.dat.zrqnew"));
  } else {
    expect_moved(c.moved);
  }
  if (std::string(c.point) == "journal") write_text_file(journal + ".zrqtmp", "ZRQJ1\nrelease r2\nfile a.d");
  log_capture log;
  if (c.journal_left) {
    install_plan p;
    ASSERT_EQ(plan(v2, nullptr, &p), 0) << log.joined();
    EXPECT_EQ(p.rebuild_files, 0u);
    plan_free(&p);
    EXPECT_TRUE(log.contains("unfinished commit found, completing it")) << log.joined();
  } else {
    test_store store(cache);
    ASSERT_EQ(update(v2, &store.s), 0) << log.joined();
    EXPECT_FALSE(log.contains("unfinished commit")) << log.joined();
  }
  expect_v2();
}

INSTANTIATE_TEST_SUITE_P(every_point, crash_point_test, ::testing::ValuesIn(crash_cases),
                         [](const ::testing::TestParamInfo<crash_case>& info) {
                           std::string name = info.param.point;
                           for (char& ch : name) {
                             if (ch == ':') ch = '_';
                           }
                           return name;
                         });

TEST_F(crash_test, a_crash_during_the_recovery_is_completed_by_the_next_one) {
  ASSERT_EQ(run_child("move:1"), 9);
  ASSERT_EQ(run_child("recover:2", "plan"), 9);
  EXPECT_TRUE(path_exists(journal));
  install_plan p;
  ASSERT_EQ(plan(v2, nullptr, &p), 0);
  EXPECT_EQ(p.rebuild_files, 0u);
  plan_free(&p);
  expect_v2();
}

// A pass killed while chunks arrive fetches again only what it had not written.
TEST_F(crash_test, a_kill_during_the_download_refetches_only_what_was_not_written) {
  const int written_before_kill = 3;
  ASSERT_EQ(run_child("deliver:" + std::to_string(written_before_kill), "update", true), 9);
  EXPECT_FALSE(path_exists(journal));
  test_store store(cache);
  store_server first_count{&v2.m, &store.s};
  {
    // What a pass from scratch would ask for, measured on a copy of the folder as it was.
    temp_dir fresh;
    std::filesystem::copy(root, fresh / "game", std::filesystem::copy_options::recursive);
    for (const std::string& path : rebuilt) std::filesystem::remove(fresh / ("game/" + path + ".zrqnew"));
    engine_opts o = opts_for(v2);
    o.fetch = serve_from_store;
    o.fetch_context = &first_count;
    ASSERT_EQ(engine_update((fresh / "game").c_str(), &v2.m, nullptr, &o), 0);
  }
  store_server server{&v2.m, &store.s};
  engine_opts o = opts_for(v2);
  o.fetch = serve_from_store;
  o.fetch_context = &server;
  log_capture log;
  ASSERT_EQ(engine_update(root.c_str(), &v2.m, nullptr, &o), 0) << log.joined();
  EXPECT_TRUE(log.contains("resuming: ")) << log.joined();
  EXPECT_EQ(server.asked, first_count.asked - written_before_kill);
  expect_v2();
}

TEST_F(crash_test, update_after_a_crash_recovers_before_it_scans) {
  ASSERT_EQ(run_child("move:2"), 9);
  test_store store(cache);
  log_capture log;
  ASSERT_EQ(update(v2, &store.s), 0);
  EXPECT_TRUE(log.contains("unfinished commit found, completing it")) << log.joined();
  EXPECT_TRUE(log.contains("plan: 0 files to build")) << log.joined();
  expect_v2();
}

// A seed file the commit writes is the player's from then on, whichever release comes next: a
// crash after any move, then a release that no longer lists the seed, must keep it.
struct seed_crash_test : engine_test, ::testing::WithParamInterface<const char*> {
  engine_release v1, v2, v3;
  std::string cache = dir / "cache";
  void SetUp() override {
    make_release(&v1, releases, "r1", {{"a.dat", test_bytes(50000, 1)}});
    install(v1);
    make_release(&v2, releases, "r2",
                 {{"a.dat", test_bytes(50000, 2)}, {"player.cfg", "volume=5\n", file_mode_seed},
                  {"b.dat", test_bytes(40000, 3)}});
    make_release(&v3, releases, "r3", {{"a.dat", test_bytes(50000, 2)}, {"b.dat", test_bytes(40000, 3)}});
    test_store store(cache);
    store_release(&store.s, v2);
    // The worker keeps every release's manifest here; recovery reads the journal's from it.
    std::filesystem::create_directories(root + "/.zrq/manifests");
    std::filesystem::copy_file(v2.manifest_path, root + "/.zrq/manifests/r2.manifest");
  }
};

TEST_P(seed_crash_test, the_seed_file_stays_the_players) {
  int rc = run_test_child("engine_crash_child.*", {{"KALDRO_CHILD_ROOT", root},
                                                  {"KALDRO_CHILD_MANIFEST", v2.manifest_path},
                                                  {"KALDRO_CHILD_STORE", cache},
                                                  {"KALDRO_CRASH_AT", GetParam()},
                                                  {"KALDRO_CHILD_ENTRY", "update"}});
  ASSERT_EQ(rc, 9) << "the child did not stop at " << GetParam();
  test_store store(cache);
  log_capture log;
  ASSERT_EQ(update(v3, &store.s), 0) << log.joined();
  EXPECT_TRUE(has_content(root + "/player.cfg", "volume=5\n")) << log.joined();
  EXPECT_FALSE(db_rows(root)["player.cfg"]);
  folder_expectation e = expect_release(v3);
  e.files["player.cfg"] = "volume=5\n";
  check_install(root, e);
}

INSTANTIATE_TEST_SUITE_P(every_move, seed_crash_test,
                         ::testing::Values("move:0", "move:1", "move:2", "move:3", "db_commit"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             if (ch == ':') ch = '_';
                           }
                           return name;
                         });

}  // namespace
