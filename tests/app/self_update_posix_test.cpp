// The launcher's own files where they behave as on Linux: the swap (one rename over the running
// program's path, so no ".old" copy is made) and restart of a self-update,
// the rename of a launcher started under its download name (the retired copy is deleted at once),
// and the settings in $XDG_DATA_HOME.
#include <filesystem>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST_F(SelfUpdateTest, SwapsRestartsAndTheNewLauncherContinues) {
  offer("9.0.0", offered);
  std::string before = read_text_file(exe);
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);

  EXPECT_EQ(read_text_file(exe), read_text_file(offered)) << "the new launcher is in place";
  EXPECT_FALSE(fs::exists(exe + ".zrqnew"));
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_EQ(tree(game), tree(source)) << "the new launcher finished the pass";

  std::string l = log();
  const char* order[] = {
      "status[0]: Đang cập nhật launcher lên bản 9.0.0…",
      "self-update: 1.1.2 -> 9.0.0, restarting",
      "status[0]: Đang khởi động lại launcher…",
      ") [after self-update]",
      "self-update: the channel offers launcher 9.0.0, this one (1.1.2) was just updated; not trying again",
      "status[3]: Sẵn sàng vào game. Bản v1"};
  size_t at = 0;
  for (const char* step : order) {
    size_t found = l.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << l;
    at = found;
  }
  EXPECT_FALSE(contains(l, exe + ".old")) << l;
  EXPECT_NE(before, read_text_file(exe));
}

TEST_F(LauncherTest, LauncherStartedUnderItsDownloadNameRenamesItself) {
  std::string download = launcher_dir + "/kaldro_launcher.EXE";  // the download name in other letter case
  fs::rename(exe, download);
  exe = download;
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  std::string target = launcher_dir + "/KALDRO_SOLMERA.exe";
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(download));
  EXPECT_TRUE(contains(log(), "exe renamed " + download + " -> " + target)) << log();

  // When the game folder's copy is there already, the download is retired and removed.
  download = launcher_dir + "/KALDRO_Launcher.exe";
  write_text_file(download, read_text_file(target));
  fs::permissions(download, fs::perms::owner_all);
  exe = download;
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  std::string l = log();
  EXPECT_TRUE(contains(l, target + " already present; " + download + " retired")) << l;
  EXPECT_TRUE(contains(l, "self-update: " + download + ".old removed")) << l;
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(fs::exists(download + ".old"));
}

TEST_F(LauncherTest, SettingsAndLogInTheUserDataFolder) {
  // No launcher.json beside the launcher: the user's data folder holds both.
  fs::remove(launcher_dir + "/launcher.json");
  std::string data = tmp / "xdg/KALDRO";
  write_text_file(data + "/launcher.json", "{\"channel_url\": \"" + channel_url() + "\", \"pubkey\": \"" + pubkey +
                                               "\", \"install_dir\": \"" + game + "\"}");
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string l = read_text_file(data + "/launcher.log");
  EXPECT_TRUE(contains(l, "(exe in " + launcher_dir + ", config " + data + "/launcher.json)")) << l;
  EXPECT_FALSE(fs::exists(launcher_dir + "/launcher.log"));
  EXPECT_FALSE(fs::exists(launcher_dir + "/launcher.json"));
  EXPECT_EQ(tree(game), tree(source));
}
