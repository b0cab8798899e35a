// The running-game check against real processes: copies of sleep under game names.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app/game_running.h"
#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {

// A sleeping process started from program with the given argv[0]; stopped by the destructor.
struct sleeper {
  pid_t pid = 0;
  sleeper(const std::string& program, const std::string& argv0) {
    const char* argv[] = {argv0.c_str(), "60", nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, (char* const*)argv, nullptr) != 0) pid = 0;
    usleep(100000);  // until the exec is done and /proc shows the new program
  }
  ~sleeper() {
    if (!pid) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

std::string sleep_copy(const temp_dir& tmp, const std::string& name) {
  std::string path = tmp / name;
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

bool running(std::initializer_list<const char*> names) {
  string_list l = {};
  for (const char* n : names) string_list_push(&l, n);
  bool r = process_running(&l);
  string_list_free(&l);
  return r;
}

}  // namespace

TEST(GameRunning, MatchesTheExecutableNameIgnoringCase) {
  temp_dir tmp;
  // Longer than the 15 bytes that the kernel keeps as the process's short name.
  sleeper game(sleep_copy(tmp, "KaldroGameClient64.exe"), "KaldroGameClient64.exe");
  ASSERT_NE(game.pid, 0);
  EXPECT_TRUE(running({"other.exe", "kaldrogameclient64.EXE"}));
  EXPECT_FALSE(running({"KaldroGameClient64"}));
  EXPECT_FALSE(running({"KaldroGameClient6"})) << "a cut name is not the name";
  EXPECT_FALSE(running({}));
}

TEST(GameRunning, SeesAWindowsGameUnderWine) {
  // Under wine the program is wine's loader; argv[0] names the Windows executable.
  temp_dir tmp;
  sleeper game(sleep_copy(tmp, "wine64-preloader"), "C:\\Games\\KALDRO\\Bin64\\WineGame.exe");
  ASSERT_NE(game.pid, 0);
  EXPECT_TRUE(running({"winegame.exe"}));
  EXPECT_FALSE(running({"Bin64"}));
}

TEST_F(LauncherTest, RunningGameHoldsTheUpdateBack) {
  auto client = std::make_unique<sleeper>(sleep_copy(tmp, "Game.exe"), "Game.exe");
  ASSERT_NE(client->pid, 0);
  program_result r = run();
  EXPECT_EQ(r.exit_code, 4) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(r.output.find("Game đang chạy. Hãy đóng game rồi bấm Thử lại để cập nhật.") != std::string::npos)
      << r.output;
  EXPECT_TRUE(tree(game).empty());

  client.reset();
  r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}
