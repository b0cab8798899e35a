// Linux specifics of placement: the copy's run bit, desktop entries whose paths need quoting, a
// desktop folder that is not there, and paths compared with their case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/placement.h"
#include "app/placement_sandbox.h"
#include "app/settings.h"
#include "kit/mem.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// exe_path for one test.
struct running_as {
  char* saved = exe_path;
  explicit running_as(const std::string& path) { exe_path = must_strdup(path.c_str()); }
  ~running_as() {
    free(exe_path);
    exe_path = saved;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(PlacementPosix, TheCopyIsRunnable) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  write_text_file(tmp / "dl/KALDRO_Launcher.exe", "launcher");
  fs::permissions(tmp / "dl/KALDRO_Launcher.exe", fs::perms::owner_read | fs::perms::owner_write);
  running_as r(tmp / "dl/KALDRO_Launcher.exe");
  log_capture logs;
  place_launcher((tmp / "game").c_str());
  struct stat st;
  ASSERT_EQ(stat((tmp / "game/KALDRO_SOLMERA.exe").c_str(), &st), 0) << logs.joined();
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(PlacementPosix, EntriesQuoteTheirPathsAndRepointThem) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  std::string odd = tmp / "My Games/$HOME \"x\" 100%/KALDRO_Launcher.exe";
  std::string work = tmp / "My Games";
  log_capture logs;
  make_shortcut(shortcut_programs, odd.c_str(), work.c_str());
  std::string text = read_text_file(box.link_path(shortcut_programs));
  EXPECT_TRUE(contains(text, "\nExec=\"" + tmp.path + "/My Games/\\\\$HOME \\\\\"x\\\\\" 100%%/KALDRO_Launcher.exe\"\n"))
      << text;
  EXPECT_TRUE(contains(text, "\nName=KALDRO\n")) << text;
  EXPECT_TRUE(contains(text, "\nPath=" + work + "\n")) << text;

  std::string renamed = tmp / "My Games/KALDRO_SOLMERA.exe";
  repoint_shortcuts(odd.c_str(), renamed.c_str());
  text = read_text_file(box.link_path(shortcut_programs));
  EXPECT_TRUE(contains(text, "\nExec=\"" + renamed + "\"\n")) << text;
  EXPECT_TRUE(contains(text, "\nIcon=" + renamed + "\n")) << text;
  EXPECT_TRUE(contains(text, "\nComment=KALDRO Launcher\n")) << text;
  EXPECT_TRUE(logs.contains("now points at the renamed launcher: ok")) << logs.joined();
}

TEST(PlacementPosix, PathsDifferingInCaseAreOtherFiles) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  std::string old_exe = tmp / "game/KALDRO_Launcher.exe";
  std::string upper = tmp / "game/KALDRO_LAUNCHER.EXE";
  {
    log_capture quiet;
    make_shortcut(shortcut_desktop, upper.c_str(), (tmp / "game").c_str());
  }
  log_capture logs;
  repoint_shortcuts(old_exe.c_str(), (tmp / "game/KALDRO_SOLMERA.exe").c_str());
  EXPECT_EQ(read_shortcut(box, shortcut_desktop).target, upper);
  EXPECT_TRUE(logs.lines().empty()) << logs.joined();
}

TEST(PlacementPosix, NoDesktopFolderMeansNoDesktopEntry) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  write_text_file(tmp / "home/config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  log_capture logs;
  make_shortcut(shortcut_desktop, (tmp / "game/KALDRO_SOLMERA.exe").c_str(), (tmp / "game").c_str());
  EXPECT_TRUE(logs.lines().empty()) << logs.joined();
  EXPECT_FALSE(fs::exists(tmp / "home/Schreibtisch"));
  write_text_file(tmp / "home/config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  fs::create_directories(tmp / "home/Schreibtisch");
  make_shortcut(shortcut_desktop, (tmp / "game/KALDRO_SOLMERA.exe").c_str(), (tmp / "game").c_str());
  EXPECT_TRUE(fs::exists(tmp / "home/Schreibtisch/KALDRO.desktop")) << logs.joined();
}
