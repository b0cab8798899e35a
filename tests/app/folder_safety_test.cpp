// The launcher program keeps a player's install folder whole where earlier passes or other
// launchers left it in a state of their own: a journal that outlived its commit, releases that
// only drop files (also after a repair), two launchers on one folder.
#include <filesystem>
#include <thread>

#include "app/launcher_fixture.h"
#include "kit/file.h"

namespace fs = std::filesystem;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
const char other_launcher[] = "Một launcher khác đang cập nhật game trong thư mục này.";
}  // namespace

TEST_F(LauncherTest, LeftoverJournalWithATruncatedPieceFetchesNothing) {
  ASSERT_EQ(run().exit_code, 0) << log();
  // A journal whose delete failed after a finished commit, then a build that crashed half way.
  std::string world = read_text_file(game + "/Data/world.pak");
  write_text_file(game + "/Data/world.pak.zrqnew", world.substr(0, world.size() / 3));
  write_text_file(game + "/.zrq/commit.journal", "ZRQJ1\nrelease v1\nfile Data/world.pak\n");
  size_t before = settled_log().size();
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "Data/world.pak.zrqnew is not the file of release v1: removed")) << log();
  EXPECT_EQ(bundle_bytes_since(before), 0u);
  EXPECT_EQ(tree(game), tree(source));
  EXPECT_FALSE(fs::exists(game + "/.zrq/commit.journal"));
}

TEST_F(LauncherTest, ReleasesThatOnlyDropFilesRemoveThem) {
  write_source_file("Data/drop.bin", sample_bytes("drop", 50000));
  write_source_file("Data/drop2.bin", sample_bytes("drop2", 50000));
  release("v1b", "v1");
  channel("v1b");
  ASSERT_EQ(run().exit_code, 0) << log();
  struct step {
    const char* release;
    const char* dropped;
    bool repair;
  };
  const step steps[] = {{"v2", "Data/drop.bin", false}, {"v3", "Data/drop2.bin", true}};
  std::string base = "v1b";
  for (const step& s : steps) {
    SCOPED_TRACE(s.release);
    fs::remove(source + "/" + s.dropped);
    release(s.release, base);
    channel(s.release);
    base = s.release;
    size_t before = settled_log().size();
    program_result r = s.repair ? run({"--headless", "--repair"}) : run();
    ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_FALSE(fs::exists(game + "/" + s.dropped)) << log();
    EXPECT_EQ(tree(game), tree(source));
    EXPECT_EQ(bundle_bytes_since(before), 0u);
  }
}

// The second launcher waits while the first holds the folder, then gives way without touching it.
TEST_F(LauncherTest, AFolderAnotherLauncherUpdatesIsLeftAlone) {
  fs::create_directories(game + "/.zrq");
  file_handle* held = nullptr;
  ASSERT_EQ(file_lock((game + "/.zrq/launcher.lock").c_str(), &held), lock_taken);
  program_result r = run({"--headless"}, {"KALDRO_TEST_LOCK_WAIT_MS=300"});
  file_close(held);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.output, other_launcher)) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "is being updated by another launcher, waiting")) << log();
  EXPECT_FALSE(fs::exists(game + "/.zrq/manifests")) << "nothing is written before the lock is held";
  EXPECT_TRUE(tree(game).empty());
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}

TEST_F(LauncherTest, TwoLaunchersStartedTogetherNeverBothWrite) {
  program_result first, second;
  std::thread other([&] { second = run(); });
  first = run();
  other.join();
  // Each ends ready, or (when the other took longer than the wait) says that another launcher
  // updates the game; never with a half-written folder.
  for (const program_result* r : {&first, &second}) {
    EXPECT_TRUE(r->exit_code == 0 || contains(r->output, other_launcher)) << LAUNCHER_CONTEXT(*r);
  }
  EXPECT_TRUE(first.exit_code == 0 || second.exit_code == 0) << log();
  EXPECT_EQ(tree(game), tree(source));
  EXPECT_FALSE(fs::exists(game + "/.zrq/commit.journal"));
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    EXPECT_EQ(e.path().string().find(".zrqnew"), std::string::npos) << e.path();
  }
}
