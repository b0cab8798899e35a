// Launcher placement on real folders: the copy into the game folder, the shortcuts (read back
// from the platform's own format), their repointing, and which links open_url lets through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/launch.h"
#include "app/placement.h"
#include "app/placement_sandbox.h"
#include "app/settings.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// open_url's opener is swapped for record_open, so opened collects each link that got through.
std::vector<std::string> opened;
void record_open(const char* url) { opened.push_back(url); }

std::vector<std::string> messages;
// Messages are recorded with an info or error prefix instead of being shown.
void record_message(message_kind kind, const char* text) {
  messages.push_back(std::string(kind == message_info ? "info: " : "error: ") + text);
}

// Converts a path to the platform's own form the way placement does, so expected values match what
// shortcuts store; both returned buffers are freed here.
std::string native(const std::string& path) {
  native_char* n = plain_path(path.c_str());
  char* u = native_to_utf8(n);
  std::string out = u;
  free(u);
  free(n);
  return out;
}

// The process-wide values placement reads, put back afterwards.
class PlacementTest : public ::testing::Test {
 protected:
  temp_dir tmp;
  char* saved_exe_path = nullptr;
  bool saved_preview = false, saved_beside = false;
  std::string game, target;

  // Every global that placement reads is saved before the test changes it. preview_mode and
  // settings_beside are cleared because either one makes place_launcher do nothing.
  void SetUp() override {
    saved_exe_path = exe_path;
    saved_preview = preview_mode;
    saved_beside = settings_beside;
    preview_mode = settings_beside = false;
    url_opener = record_open;
    show_message = record_message;
    opened.clear();
    messages.clear();
    game = tmp / "game";
    target = game + "/KALDRO_SOLMERA.exe";
    fs::create_directories(game);
  }
  void TearDown() override {
    // exe_path is only freed when running_as replaced it, because the saved pointer belongs to the
    // process.
    if (exe_path != saved_exe_path) free(exe_path);
    exe_path = saved_exe_path;
    preview_mode = saved_preview;
    settings_beside = saved_beside;
    url_opener = shell_open_url;
    show_message = message_box;
  }
  // The running launcher is this file (made with the content when given).
  void running_as(const std::string& path, const char* content = nullptr) {
    if (content) write_text_file(path, content);
    // A second call frees the copy made by the first before taking a new one.
    if (exe_path != saved_exe_path) free(exe_path);
    exe_path = must_strdup(path.c_str());
  }
  void expect_shortcut(const shortcut_sandbox& box, shortcut_place place, const std::string& exe) {
    shortcut_info s = read_shortcut(box, place);
    ASSERT_TRUE(s.exists) << box.link_path(place);
    EXPECT_EQ(s.target, native(exe));
    EXPECT_EQ(s.work, native(game));
    // The icon differs by platform, so shortcut_icon gives the expected value for the shortcut's
    // target.
    EXPECT_EQ(s.icon, shortcut_icon(native(exe)));
    EXPECT_EQ(s.icon_index, 0);
    EXPECT_EQ(s.description, "KALDRO Launcher");
  }
};

}  // namespace

TEST_F(PlacementTest, CopiesTheLauncherAndMakesBothShortcuts) {
  shortcut_sandbox box(tmp);
  running_as(tmp / "Downloads/KALDRO_Launcher.exe", "launcher bytes v2");
  // An older copy at the target must be overwritten by the running launcher's bytes.
  write_text_file(target, "an older launcher");
  log_capture logs;
  place_launcher(game.c_str());
  EXPECT_EQ(read_text_file(target), "launcher bytes v2") << "an older copy is overwritten";
  EXPECT_TRUE(logs.contains("launcher copy " + tmp / "Downloads/KALDRO_Launcher.exe" + " -> " + target + ": ok"))
      << logs.joined();
  expect_shortcut(box, shortcut_desktop, target);
  expect_shortcut(box, shortcut_programs, target);
  EXPECT_TRUE(logs.contains("shortcut " + box.link_path(shortcut_desktop) + ": ok")) << logs.joined();
  EXPECT_TRUE(logs.contains("shortcut " + box.link_path(shortcut_programs) + ": ok")) << logs.joined();
}

TEST_F(PlacementTest, AlreadyInPlaceStillMakesTheShortcuts) {
  shortcut_sandbox box(tmp);
  running_as(target, "launcher bytes");
  log_capture logs;
  place_launcher(game.c_str());
  // When the running launcher already is the target, the copy is logged as already there and its
  // bytes stay unchanged.
  EXPECT_TRUE(logs.contains("launcher copy " + target + " -> " + target + ": already there")) << logs.joined();
  EXPECT_EQ(read_text_file(target), "launcher bytes");
  expect_shortcut(box, shortcut_desktop, target);
  expect_shortcut(box, shortcut_programs, target);
}

TEST_F(PlacementTest, AFailedCopyUsesAnOlderCopyOrMakesNoShortcuts) {
  shortcut_sandbox box(tmp);
  // The running launcher does not exist, so the copy fails, and with no copy at the target no
  // shortcut may be made.
  running_as(tmp / "gone/KALDRO_Launcher.exe");
  {
    log_capture logs;
    place_launcher(game.c_str());
    EXPECT_TRUE(logs.contains(" -> " + target + ": FAILED")) << logs.joined();
    EXPECT_EQ(logs.count("shortcut "), 0u) << logs.joined();
    EXPECT_FALSE(read_shortcut(box, shortcut_desktop).exists);
    EXPECT_FALSE(read_shortcut(box, shortcut_programs).exists);
  }
  // With an older copy in place the copy still fails, but the shortcuts are made to that copy.
  write_text_file(target, "an older launcher");
  log_capture logs;
  place_launcher(game.c_str());
  EXPECT_TRUE(logs.contains(" -> " + target + ": FAILED")) << logs.joined();
  EXPECT_EQ(read_text_file(target), "an older launcher");
  expect_shortcut(box, shortcut_desktop, target);
  expect_shortcut(box, shortcut_programs, target);
}

TEST_F(PlacementTest, DoesNothingWhenPlacedByHandInPreviewOrWithoutAFolder) {
  shortcut_sandbox box(tmp);
  running_as(tmp / "Downloads/KALDRO_Launcher.exe", "launcher bytes");
  log_capture logs;
  // A null or empty folder, settings beside the launcher and preview mode each make placement a
  // no-op with no log line.
  place_launcher(nullptr);
  place_launcher("");
  settings_beside = true;
  place_launcher(game.c_str());
  settings_beside = false;
  preview_mode = true;
  place_launcher(game.c_str());
  EXPECT_TRUE(logs.lines().empty()) << logs.joined();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(read_shortcut(box, shortcut_desktop).exists);
  EXPECT_FALSE(read_shortcut(box, shortcut_programs).exists);
}

TEST_F(PlacementTest, RepointsShortcutsOfTheOldPathOnly) {
  shortcut_sandbox box(tmp);
  std::string old_exe = game + "/KALDRO_Launcher.exe";
  native_char* old_native = plain_path(old_exe.c_str());
  native_char* other_native = plain_path((tmp / "other/Other.exe").c_str());
  native_char* game_native = plain_path(game.c_str());
  {
    // The shortcuts are made under a quiet capture, so only the repointing's lines are counted
    // below.
    log_capture quiet;
    make_shortcut(shortcut_desktop, old_native, game_native);
    make_shortcut(shortcut_programs, other_native, game_native);
  }
  log_capture logs;
  repoint_shortcuts(old_exe.c_str(), target.c_str());
  expect_shortcut(box, shortcut_desktop, target);
  EXPECT_TRUE(logs.contains("shortcut " + box.link_path(shortcut_desktop) + " now points at the renamed launcher: ok"))
      << logs.joined();
  shortcut_info other = read_shortcut(box, shortcut_programs);
  EXPECT_EQ(other.target, native(tmp / "other/Other.exe")) << "a shortcut to another program is left alone";
  // There must be exactly one shortcut line: the desktop one was repointed, and the programs one,
  // which points elsewhere, was not touched.
  EXPECT_EQ(logs.count("shortcut "), 1u) << logs.joined();
  free(old_native);
  free(other_native);
  free(game_native);
}

TEST_F(PlacementTest, RepointingWithoutShortcutsDoesNothing) {
  shortcut_sandbox box(tmp);
  log_capture logs;
  repoint_shortcuts((game + "/KALDRO_Launcher.exe").c_str(), target.c_str());
  EXPECT_TRUE(logs.lines().empty()) << logs.joined();
  EXPECT_FALSE(read_shortcut(box, shortcut_desktop).exists);
}

TEST_F(PlacementTest, OpensOnlyHttpAndHttpsLinks) {
  struct link_case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://kaldro.example/news/1", true},
      {"http://kaldro.example/", true},
      {"HTTPS://KALDRO.EXAMPLE/", true},
      {"Http://kaldro.example/", true},
      {"ftp://kaldro.example/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:/kaldro.example", false},
      {" https://kaldro.example", false},
      {"kaldro.example", false},
  };
  // Only http and https, in any letter case and followed by "//", pass. Other schemes, a single
  // slash, a leading space or no scheme are refused and logged.
  for (const link_case& c : cases) {
    opened.clear();
    log_capture logs;
    open_url(c.url);
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    EXPECT_EQ(logs.contains(std::string("open_url refused (not http/https): ") + c.url), !c.opened)
        << c.url << "\n" << logs.joined();
  }
  opened.clear();
  log_capture logs;
  // Null and empty links are dropped silently, without the refusal line.
  open_url(nullptr);
  open_url("");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(PlacementTest, PreviewShowsTheLinkInsteadOfOpeningIt) {
  preview_mode = true;
  log_capture logs;
  open_url("https://kaldro.example/dang-ky");
  open_url("ftp://kaldro.example/");
  EXPECT_TRUE(opened.empty());
  // In preview only the allowed link is shown, as an info message, and nothing is opened; the ftp
  // link gives no message.
  EXPECT_EQ(messages, std::vector<std::string>{"info: Xem trước: launcher sẽ mở\nhttps://kaldro.example/dang-ky"});
}
