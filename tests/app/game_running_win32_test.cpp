// The running-game check against real Windows processes: copies of this test binary, started with
// KALDRO_TEST_SLEEPER=1, sleep under a game's name.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/game_running.h"
#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {

// A copy of this binary started as the sleeping game ends here, before any test runs.
const bool sleeper_mode = [] {
  // Runs during static initialization, so a copy started with KALDRO_TEST_SLEEPER set sleeps 60 s
  // and exits before gtest runs any test. Without the variable it returns false and the binary
  // tests as usual.
  if (!getenv("KALDRO_TEST_SLEEPER")) return false;
  Sleep(60000);
  ExitProcess(0);
}();

// Copies the running test binary to path and starts that copy, so a process with the game's
// executable name exists until the destructor ends it.
struct sleeper {
  PROCESS_INFORMATION pi = {};
  explicit sleeper(const std::string& path) {
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    fs::copy_file(std::wstring(self, n), fs::path(path), fs::copy_options::overwrite_existing);
    std::wstring cmd = L"\"" + fs::path(path).wstring() + L"\"";
    // The variable is set only around CreateProcessW, so the child inherits it through the null
    // environment argument while the test process clears it again right after.
    SetEnvironmentVariableW(L"KALDRO_TEST_SLEEPER", L"1");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // A failed start resets pi, so hProcess stays null; the tests assert on that, and the
    // destructor then does nothing.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) pi = {};
    SetEnvironmentVariableW(L"KALDRO_TEST_SLEEPER", nullptr);
    // Gives the copy time to start before process_running looks for it.
    Sleep(300);
  }
  ~sleeper() {
    if (!pi.hProcess) return;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

// Builds a string_list from names and frees it after process_running; with no names the check
// reports false.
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
  sleeper game(tmp / "KaldroGameClient64.exe");
  ASSERT_NE(game.pi.hProcess, nullptr);
  EXPECT_TRUE(running({"other.exe", "kaldrogameclient64.EXE"}));
  EXPECT_FALSE(running({"KaldroGameClient64"}));
  EXPECT_FALSE(running({}));
}

TEST_F(LauncherTest, RunningGameHoldsTheUpdateBack) {
  auto client = std::make_unique<sleeper>(tmp / "Game.exe");
  ASSERT_NE(client->pi.hProcess, nullptr);
  program_result r = run();
  EXPECT_EQ(r.exit_code, 4) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(r.output.find("Game đang chạy. Hãy đóng game rồi bấm Thử lại để cập nhật.") != std::string::npos)
      << r.output;
  EXPECT_TRUE(tree(game).empty());

  // Ending the sleeper first means the second run finds no game process.
  client.reset();
  r = run();
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
}
