// The launcher's own files on Windows, where a running executable can be renamed but not deleted:
// the old executable of a self-update and a retired download stay until a later start; one that
// another program holds for a moment is waited for.
#include <windows.h>

#include <filesystem>
#include <thread>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST_F(SelfUpdateTest, SwapsRestartsAndTheNewLauncherContinues) {
  offer("9.0.0", offered);
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(read_text_file(exe), read_text_file(offered)) << "the new launcher is in place";
  EXPECT_FALSE(fs::exists(exe + ".zrqnew"));
  EXPECT_EQ(tree(game), tree(source)) << "the new launcher finished the pass";
  std::string l = log();
  const char* order[] = {
      "self-update: 1.1.2 -> 9.0.0, restarting", "status[0]: Đang khởi động lại launcher…", ") [after self-update]",
      "self-update: the channel offers launcher 9.0.0, this one (1.1.2) was just updated; not trying again",
      "status[3]: Sẵn sàng vào game. Bản v1"};
  size_t at = 0;
  for (const char* step : order) {
    size_t found = l.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << l;
    at = found;
  }
  // The previous process still ran from the old file while the new one started.
  EXPECT_TRUE(contains(l, "self-update: " + exe + ".old still in use, removed later")) << l;

  channel("v1");
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "self-update: " + exe + ".old removed")) << log();
  EXPECT_FALSE(fs::exists(exe + ".old"));
}

TEST_F(LauncherTest, LauncherStartedUnderItsDownloadNameRenamesItself) {
  std::string target = exe;  // the tests' copy is named as the game folder's copy
  std::string download = launcher_dir + "/kaldro_launcher.EXE";
  fs::rename(exe, download);
  exe = download;
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(download));
  EXPECT_TRUE(contains(log(), "exe renamed " + download + " -> " + target)) << log();

  // With the game folder's copy there already, the running download is retired.
  download = launcher_dir + "/KALDRO_Launcher.exe";
  fs::copy_file(target, download);
  exe = download;
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  std::string l = log();
  EXPECT_TRUE(contains(l, target + " already present; " + download + " retired")) << l;
  EXPECT_TRUE(contains(l, "self-update: " + download + ".old still in use, removed later")) << l;
  EXPECT_FALSE(fs::exists(download));

  exe = target;
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "self-update: " + download + ".old removed")) << log();
  EXPECT_FALSE(fs::exists(download + ".old"));
}

// A scanner holds the previous launcher's file for a few seconds as the swap wants it gone: the
// swap waits, says so, and completes.
TEST_F(SelfUpdateTest, AnOldLauncherFileHeldForAMomentIsWaitedFor) {
  write_text_file(exe + ".old", "the launcher before");
  HANDLE held = CreateFileW(fs::u8path(exe + ".old").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread scanner([held] {
    Sleep(5000);
    CloseHandle(held);
  });
  offer("9.0.0", offered);
  program_result r = run();
  scanner.join();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(read_text_file(exe), read_text_file(offered)) << "the new launcher is in place";
  std::string l = log();
  EXPECT_TRUE(contains(l, "self-update: " + exe + ".old is held by another program; waiting up to 15 s")) << l;
  EXPECT_TRUE(contains(l, "Đang chờ tệp " + exe.substr(exe.find_last_of("/\\") + 1) + ".old được giải phóng…")) << l;
  EXPECT_TRUE(contains(l, "self-update: 1.1.2 -> 9.0.0, restarting")) << l;
}
