// Linux specifics of placement: the copy's run bit, desktop entries that desktop-file-validate
// accepts wherever the XDG folders are, whose paths need quoting and whose icon is installed in
// the user's icon theme, a desktop folder that is not there, and paths compared with their case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/placement.h"
#include "app/placement_sandbox.h"
#include "app/resources.h"
#include "app/settings.h"
#include "kit/mem.h"
#include "support/log_capture.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// exe_path for one test.
struct running_as {
  // Swaps the global exe_path for a heap copy of path. On destruction it frees that copy and puts
  // the saved pointer back, so the test's value never outlives its scope.
  char* saved = exe_path;
  explicit running_as(const std::string& path) { exe_path = must_strdup(path.c_str()); }
  ~running_as() {
    free(exe_path);
    exe_path = saved;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// When this program is absent, only the validation checks are skipped; the test that needs it is
// skipped as a whole.
const char validator[] = "/usr/bin/desktop-file-validate";

// What desktop-file-validate says of an entry: "" when it finds nothing at all.
std::string validation(const std::string& entry) {
  // The result is "" only when the validator exits 0 and prints nothing. A warning alone still
  // gives text, and a failure puts "exit N: " before the output.
  program_result r = run_program({validator, entry}, {});
  return r.exit_code == 0 ? r.output : "exit " + std::to_string(r.exit_code) + ": " + r.output;
}

// The width and height a PNG file's header gives, or 0 x 0.
std::pair<int, int> png_size(const std::string& bytes) {
  // The 8-byte PNG signature comes first, then the IHDR chunk, whose width and height are
  // big-endian 32-bit values at offsets 16 and 20; for a 48 x 48 icon both read 00 00 00 30.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    return (int)((uint8_t)bytes[at] << 24 | (uint8_t)bytes[at + 1] << 16 | (uint8_t)bytes[at + 2] << 8 |
                 (uint8_t)bytes[at + 3]);
  };
  return {be32(16), be32(20)};
}

// Sets or (null) unsets an environment variable; the sandbox restores it.
void set_env(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

TEST(PlacementPosix, TheCopyIsRunnable) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  // The download is given only owner read and write, so a run bit on the copy must come from
  // placement itself.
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
  // The folder name holds a space, '$', '"' and '%', each of which the desktop entry format treats
  // specially in Exec.
  std::string odd = tmp / "My Games/$HOME \"x\" 100%/KALDRO_Launcher.exe";
  std::string work = tmp / "My Games";
  log_capture logs;
  make_shortcut(shortcut_programs, odd.c_str(), work.c_str());
  std::string text = read_text_file(box.link_path(shortcut_programs));
  // Inside the quoted Exec argument, '$' and '"' get a backslash that the string escaping doubles,
  // and '%' is doubled. So $HOME becomes \\$HOME and 100% becomes 100%%, while Path= takes the
  // folder as it is.
  EXPECT_TRUE(contains(text, "\nExec=\"" + tmp.path + "/My Games/\\\\$HOME \\\\\"x\\\\\" 100%%/KALDRO_Launcher.exe\"\n"))
      << text;
  EXPECT_TRUE(contains(text, "\nName=KALDRO\n")) << text;
  EXPECT_TRUE(contains(text, "\nPath=" + work + "\n")) << text;

  if (access(validator, X_OK) == 0) {
    EXPECT_EQ(validation(box.link_path(shortcut_programs)), "");
  }

  std::string renamed = tmp / "My Games/KALDRO_SOLMERA.exe";
  // After repointing at a name with no special characters, Exec holds the plain quoted path and
  // the other keys are kept.
  repoint_shortcuts(odd.c_str(), renamed.c_str());
  text = read_text_file(box.link_path(shortcut_programs));
  EXPECT_TRUE(contains(text, "\nExec=\"" + renamed + "\"\n")) << text;
  EXPECT_TRUE(contains(text, std::string("\nIcon=") + icon_theme_name + "\n")) << text;
  EXPECT_TRUE(contains(text, "\nComment=KALDRO Launcher\n")) << text;
  EXPECT_TRUE(logs.contains("now points at the renamed launcher: ok")) << logs.joined();
}

TEST(PlacementPosix, AnOlderEntryRepointedGetsTheThemeIcon) {
  // Older launchers named the program file as the icon, which desktops cannot show.
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  std::string old_exe = tmp / "game/KALDRO_Launcher.exe", renamed = tmp / "game/KALDRO_SOLMERA.exe";
  // The hand-written entry names the old program as its icon. Repointing must replace that with
  // the theme name and install the 48x48 PNG under XDG_DATA_HOME, which the sandbox sets to
  // home/data.
  write_text_file(box.link_path(shortcut_programs), "[Desktop Entry]\nType=Application\nName=KALDRO\nExec=\"" +
                                                        old_exe + "\"\nIcon=" + old_exe + "\nCategories=Game;\n");
  log_capture logs;
  repoint_shortcuts(old_exe.c_str(), renamed.c_str());
  std::string text = read_text_file(box.link_path(shortcut_programs));
  EXPECT_TRUE(contains(text, std::string("\nIcon=") + icon_theme_name + "\n")) << text;
  EXPECT_TRUE(fs::exists(tmp / "home/data/icons/hicolor/48x48/apps/kaldro-launcher.png")) << logs.joined();
  if (access(validator, X_OK) == 0) {
    EXPECT_EQ(validation(box.link_path(shortcut_programs)), "");
  }
}

TEST(PlacementPosix, EntriesValidateAndNameTheIconInstalledBesideThem) {
  if (access(validator, X_OK) != 0) GTEST_SKIP() << "desktop-file-validate is not installed (scripts/install-deps.sh)";
  struct row {
    const char* name;
    const char* home;         // below the test folder
    const char* data_home;    // XDG_DATA_HOME: below the test folder, taken as it is when relative, or unset
    const char* config_home;  // XDG_CONFIG_HOME, the same way
    const char* data;         // where the menu entry and the icon are expected, below the test folder
    const char* desktop;      // the desktop folder below the home, named in user-dirs.dirs unless it is Desktop
  };
  // Each row is a separate environment: XDG variables set, unset or relative, and homes or data
  // folders with spaces and non-ASCII letters, including a desktop folder found only through
  // user-dirs.dirs.
  const row rows[] = {
      {"XDG folders set", "home", "home/data", "home/config", "home/data", "Desktop"},
      {"XDG folders unset", "home", nullptr, nullptr, "home/.local/share", "Desktop"},
      {"relative XDG folders are ignored", "home", "relative/data", "relative/config", "home/.local/share", "Desktop"},
      {"a home with spaces and Vietnamese letters", "Nhà của Tôi/Người chơi", nullptr, nullptr,
       "Nhà của Tôi/Người chơi/.local/share", "Màn hình nền"},
      {"a data folder with spaces and Vietnamese letters", "home", "Dữ liệu riêng/chia sẻ", "home/config",
       "Dữ liệu riêng/chia sẻ", "Desktop"},
  };
  const std::vector<int> theme_sizes = {16, 22, 24, 32, 48, 64, 128, 256};
  std::vector<int> sizes;
  // icon_png_sizes ends with 0, and the sizes it lists must be exactly the eight theme sizes
  // checked below.
  for (const int* size = icon_png_sizes; *size; size++) sizes.push_back(*size);
  EXPECT_EQ(sizes, theme_sizes);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir tmp;
    shortcut_sandbox box(tmp);
    std::string home = tmp / r.home, data = tmp / r.data;
    // HOME is set over the sandbox's value; the sandbox restores it when the row ends.
    setenv("HOME", home.c_str(), 1);
    auto place = [&](const char* v) {
      // Null leaves the variable unset, values starting with "relative/" stay relative to the
      // working folder, and all others go below tmp.
      return !v ? std::string() : std::string(v).rfind("relative/", 0) == 0 ? std::string(v) : tmp / v;
    };
    std::string data_home = place(r.data_home), config_home = place(r.config_home);
    set_env("XDG_DATA_HOME", r.data_home ? data_home.c_str() : nullptr);
    set_env("XDG_CONFIG_HOME", r.config_home ? config_home.c_str() : nullptr);
    std::string desktop = home + "/" + r.desktop;
    fs::create_directories(desktop);
    if (std::string(r.desktop) != "Desktop") {
      // A desktop folder not named Desktop is only found through user-dirs.dirs in the config
      // folder, which is XDG_CONFIG_HOME or else home/.config.
      std::string config = r.config_home ? config_home : home + "/.config";
      write_text_file(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/" + std::string(r.desktop) + "\"\n");
    }
    write_text_file(tmp / "Tải về/kaldro-launcher", "launcher");
    running_as running(tmp / "Tải về/kaldro-launcher");
    std::string game = tmp / "Trò chơi/KALDRO 2";
    fs::create_directories(game);
    log_capture logs;
    place_launcher(game.c_str());

    // Both the desktop entry and the menu entry must exist, pass the validator and hold every
    // expected line whole.
    for (const std::string& entry : {desktop + "/KALDRO.desktop", data + "/applications/KALDRO.desktop"}) {
      SCOPED_TRACE(entry);
      ASSERT_TRUE(fs::exists(entry)) << logs.joined();
      EXPECT_EQ(validation(entry), "");
      std::string text = read_text_file(entry);
      for (const std::string& line :
           {"Exec=\"" + game + "/KALDRO_SOLMERA.exe\"", "Path=" + game, std::string("Icon=") + icon_theme_name,
            std::string("StartupWMClass=") + window_class_name, std::string("Categories=Game;"),
            std::string("Name=KALDRO"), std::string("Comment=KALDRO Launcher"),
            std::string("Comment[vi]=Trình khởi động KALDRO")})
        EXPECT_TRUE(contains(text, "\n" + line + "\n")) << line << " in\n" << text;
    }
    for (int size : theme_sizes) {
      std::string side = std::to_string(size);
      std::string icon = data + "/icons/hicolor/" + side + "x" + side + "/apps/" + icon_theme_name + ".png";
      // An icon that is not there reads as "" and so as 0 x 0, which fails the comparison just as
      // a wrong size would.
      EXPECT_EQ(png_size(fs::exists(icon) ? read_text_file(icon) : ""), std::make_pair(size, size)) << icon;
    }
    EXPECT_TRUE(logs.contains("/icons/hicolor/*/apps/kaldro-launcher.png: ok")) << logs.joined();
    // Relative XDG values must be ignored, so nothing may appear under relative/ in the working
    // folder.
    EXPECT_FALSE(fs::exists("relative")) << "a relative XDG folder is not used";
  }
}

TEST(PlacementPosix, PathsDifferingInCaseAreOtherFiles) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  std::string old_exe = tmp / "game/KALDRO_Launcher.exe";
  std::string upper = tmp / "game/KALDRO_LAUNCHER.EXE";
  {
    log_capture quiet;
    // The quiet capture keeps make_shortcut's own lines out of logs.
    make_shortcut(shortcut_desktop, upper.c_str(), (tmp / "game").c_str());
  }
  log_capture logs;
  repoint_shortcuts(old_exe.c_str(), (tmp / "game/KALDRO_SOLMERA.exe").c_str());
  // Linux paths are case-sensitive, so an entry naming KALDRO_LAUNCHER.EXE is another program and
  // must stay as it is, with nothing logged.
  EXPECT_EQ(read_shortcut(box, shortcut_desktop).target, upper);
  EXPECT_TRUE(logs.lines().empty()) << logs.joined();
}

TEST(PlacementPosix, NoDesktopFolderMeansNoDesktopEntry) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  // user-dirs.dirs names a desktop folder that does not exist, and make_shortcut must neither
  // create it nor log anything.
  write_text_file(tmp / "home/config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  log_capture logs;
  make_shortcut(shortcut_desktop, (tmp / "game/KALDRO_SOLMERA.exe").c_str(), (tmp / "game").c_str());
  EXPECT_TRUE(logs.lines().empty()) << logs.joined();
  EXPECT_FALSE(fs::exists(tmp / "home/Schreibtisch"));
  write_text_file(tmp / "home/config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // Once the folder exists, the same call writes KALDRO.desktop there.
  fs::create_directories(tmp / "home/Schreibtisch");
  make_shortcut(shortcut_desktop, (tmp / "game/KALDRO_SOLMERA.exe").c_str(), (tmp / "game").c_str());
  EXPECT_TRUE(fs::exists(tmp / "home/Schreibtisch/KALDRO.desktop")) << logs.joined();
}
