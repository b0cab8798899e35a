// The launcher window used as a person uses it: keys, clicks and drags through xdotool on an X
// display, the outcome read from screenshots, the launcher's log and its files. Every case runs
// against the native launcher and, when KALDRO_WIN_LAUNCHER names it, the Windows one under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/placement.h"
#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "ui/window_driver.h"

namespace fs = std::filesystem;

namespace {

// Colours of the picture (0xRRGGBB) and where they are, in window coordinates.
const uint32_t bar_red = 0xB02C1A;      // the middle row of the progress fill's gradient
const uint32_t warning_text = 0xF08A6A;  // the preview banner, a warning status
const uint32_t cream_text = 0xF3E5BF;    // a normal status, the menu items
const uint32_t dim_text = 0x6B5A3A;      // a disabled menu item

const int dialog_w = 640, dialog_h = 474;
bool is_dialog(const screen_rect& r) { return r.width == dialog_w && r.height == dialog_h; }
bool is_box(const screen_rect& r) { return !is_dialog(r); }

int red_in_bar(const screenshot& s) { return s.count_near(42, 503, 629, 512, bar_red, 45); }
int bar_end(const screenshot& s) {
  int end = 0;
  for (int x = 42; x < 630; x++) {
    if (s.count_near(x, 506, x + 1, 509, bar_red, 45) >= 2) end = x;
  }
  return end;
}
int status_pixels(const screenshot& s, uint32_t colour) { return s.count_near(40, 474, 630, 496, colour, 24); }
bool menu_shown(const screenshot& s) { return s.count_near(650, 54, 866, 84, cream_text, 24) > 15; }

class WindowDrive : public ::testing::TestWithParam<driven_program> {
 protected:
  temp_dir tmp;
  launcher_window w;

  void SetUp() override {
    std::string why = why_not_drivable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (GetParam().binary.empty()) GTEST_SKIP() << "KALDRO_WIN_LAUNCHER does not name a Windows launcher";
    if (!fs::exists(GetParam().binary)) GTEST_SKIP() << GetParam().binary << " is not built";
    w.prepare(GetParam(), tmp / "launcher");
  }

  void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::string why;
    ASSERT_TRUE(w.start(args, env, &why)) << why;
  }

  // Waits for a picture that passes the check; the last screenshot.
  screenshot shot_until(const std::function<bool(const screenshot&)>& check, int timeout_s = 3) {
    screenshot s;
    wait_until([&] { return check(s = grab_window(w)); }, w.seconds(timeout_s) * 1000);
    return s;
  }

  // Dismisses the next message box with the keys; false when none came.
  bool answer_box(const std::string& keys) {
    screen_rect box = w.wait_window(is_box, w.seconds(5));
    if (!box.id) return false;
    w.key_in(box, keys);
    return w.wait_gone(box.id, w.seconds(5));
  }

  bool no_box_within(int ms) {
    auto box_shown = [&] {
      std::vector<screen_rect> others = w.other_windows();
      return std::any_of(others.begin(), others.end(), is_box);
    };
    return !wait_until(box_shown, ms * w.program.slowness);
  }
};

TEST_P(WindowDrive, PreviewScreensMenuDragDialogAndClose) {
  ASSERT_NO_FATAL_FAILURE(start({"--preview", "--state=1"}));
  w.move(300, 300);  // over the window: the keys go where the pointer is

  if (!w.program.wine) {
    // The class its desktop entries name (StartupWMClass), by which desktops tie the two.
    std::string pattern = std::string("^") + window_class_name + "$";
    program_result c = run_program({"/usr/bin/xdotool", "search", "--class", pattern}, {});
    EXPECT_NE(("\n" + c.output).find("\n" + std::to_string(w.main.id) + "\n"), std::string::npos) << c.output;
  }

  screenshot s = shot_until([](const screenshot& s) { return s.count_near(260, 8, 830, 40, warning_text, 30) > 30; });
  EXPECT_GT(s.count_near(260, 8, 830, 40, warning_text, 30), 30) << "the preview banner";

  struct screen_row {
    const char* key;
    bool bar;          // the progress bar holds a fill
    int status;        // 0 none, 1 normal, 2 warning
  };
  const screen_row rows[] = {{"1", false, 1}, {"2", true, 1},  {"3", true, 1},  {"4", false, 0},
                             {"6", false, 2}, {"7", false, 2}, {"8", false, 1}, {"KP_1", false, 1}};
  for (const screen_row& r : rows) {
    SCOPED_TRACE(r.key);
    w.key(r.key);
    auto matches = [&](const screenshot& s) {
      bool bar = red_in_bar(s) > 300;
      int status = status_pixels(s, warning_text) > 20 ? 2 : status_pixels(s, cream_text) > 20 ? 1 : 0;
      return bar == r.bar && status == r.status;
    };
    s = shot_until(matches);
    EXPECT_TRUE(matches(s)) << "red in bar " << red_in_bar(s) << ", warning " << status_pixels(s, warning_text)
                            << ", cream " << status_pixels(s, cream_text);
  }

  // The download sample fills its bar as time goes.
  w.key("2");
  s = shot_until([](const screenshot& s) { return bar_end(s) > 100; });
  int first_end = bar_end(s);
  s = shot_until([&](const screenshot& s) { return bar_end(s) != first_end; });
  EXPECT_NE(bar_end(s), first_end) << "the bar did not move";

  // The menu: the repair item is dimmed while a pass runs (the checking sample is busy).
  w.key("1");
  w.click(855, 24);
  s = shot_until(menu_shown);
  EXPECT_TRUE(menu_shown(s));
  EXPECT_GT(s.count_near(650, 88, 866, 118, dim_text, 16), 10) << "repair item not dimmed";
  if (!GetParam().wine) {
    // The gear's click went to the sound system as a cached copy of the skin's WAV bytes.
    std::string log = w.log(), tag = "skin: click.wav ";
    size_t at = log.find(tag);
    ASSERT_NE(at, std::string::npos) << log;
    uintmax_t size = std::stoull(log.substr(at + tag.size()));
    auto cached = [&] {
      std::error_code ec;
      for (const fs::directory_entry& e : fs::directory_iterator(w.folder + "/home/.cache/kaldro", ec)) {
        if (e.path().extension() == ".wav" && e.file_size() == size) return true;
      }
      return false;
    };
    EXPECT_TRUE(wait_until(cached, 2000)) << "no click sound file";
  }
  w.click(757, 103);  // the dimmed repair item does nothing
  EXPECT_TRUE(no_box_within(600));
  w.key("Escape");
  s = shot_until([](const screenshot& s) { return !menu_shown(s); });
  EXPECT_FALSE(menu_shown(s)) << "Escape";

  w.click(855, 24);
  shot_until(menu_shown);
  w.click(300, 300);  // a press outside the panel
  s = shot_until([](const screenshot& s) { return !menu_shown(s); });
  EXPECT_FALSE(menu_shown(s)) << "a press outside";

  // Without a window manager the focus leaves with the pointer. Wine's X11 driver ignores that
  // kind of focus change, so a Windows window under it is never told it lost the focus.
  if (!GetParam().wine) {
    w.click(855, 24);
    shot_until(menu_shown);
    w.move_outside();
    s = shot_until([](const screenshot& s) { return !menu_shown(s); });
    EXPECT_FALSE(menu_shown(s)) << "deactivation";
    w.move(300, 300);
  }

  // On the ready sample the repair item asks first; no leaves the screen, yes starts a pass.
  w.key("4");
  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    w.click(855, 24);
    shot_until(menu_shown);
    w.click(757, 103);
    EXPECT_TRUE(answer_box(answer)) << "no question came";
    w.move(300, 300);
    bool pass = *answer == 'y';
    s = shot_until([&](const screenshot& s) { return (status_pixels(s, cream_text) > 20) == pass; });
    EXPECT_EQ(status_pixels(s, cream_text) > 20, pass) << "the checking screen after the answer";
  }

  // A press on a button that is released elsewhere does nothing (not even the close button).
  w.press(931, 24);
  w.move(600, 300);
  w.release(480, 300);
  w.press(95, 550);
  w.move(200, 300);
  w.release(300, 300);
  EXPECT_TRUE(no_box_within(800)) << "a link opened";
  EXPECT_TRUE(w.running());

  // Dragging the background moves the window by the drag; dragging from a button does not.
  screen_rect before = w.where();
  w.drag(300, 300, 50, 30);
  wait_until([&] { return w.where().x != before.x; }, w.seconds(2) * 1000);
  screen_rect after = w.where();
  EXPECT_EQ(after.x - before.x, 50);
  EXPECT_EQ(after.y - before.y, 30);
  w.drag(95, 550, 50, -30);
  std::this_thread::sleep_for(std::chrono::milliseconds(300 * w.program.slowness));
  screen_rect still = w.where();
  EXPECT_EQ(still.x, after.x);
  EXPECT_EQ(still.y, after.y);
  w.move(300, 300);

  // 9 opens the install dialog over the window; Escape closes it.
  w.key("9");
  screen_rect dialog = w.wait_window(is_dialog, w.seconds(5));
  ASSERT_NE(dialog.id, 0) << "no install dialog";
  EXPECT_EQ(dialog.x - after.x, (960 - dialog_w) / 2);
  EXPECT_EQ(dialog.y - after.y, (600 - dialog_h) / 2);
  w.key_in(dialog, "Escape");
  EXPECT_TRUE(w.wait_gone(dialog.id, w.seconds(5)));
  w.move(300, 300);

  w.key("F5");
  EXPECT_TRUE(w.wait_log("skin reloaded", w.seconds(5)));

  w.click(931, 24);
  EXPECT_EQ(w.wait_exit(w.seconds(10)), 0);
}

// A published release served by nginx, and a launcher folder whose settings point at it.
class WindowRelease : public WindowDrive {
 protected:
  nginx_server server;
  std::string key, pubkey;

  void SetUp() override {
    WindowDrive::SetUp();
    if (IsSkipped()) return;
    if (server.url.empty()) GTEST_SKIP() << server.why;
    std::string publish = built_program("KALDRO_PUBLISH_BIN", publish_build_name);
    ASSERT_TRUE(fs::exists(publish)) << publish << " is not built";
    key = tmp / "publisher.key";
    program_result k = run_program({publish, "keygen", "--secret", key}, {});
    ASSERT_EQ(k.exit_code, 0) << k.output;
    pubkey = k.output.substr(0, 64);
    std::string source = tmp / "source";
    // The sample client notes its start beside the game folder.
    write_text_file(source + "/Bin64/start-game", "#!/bin/sh\necho started >../game-started.txt\n");
    write_text_file(source + "/Data/world.pak", std::string(2 << 20, 'w'));
    write_text_file(server.root + "/news.json",
                    R"({"items": [{"title": "Tin một", "url": "https://kaldro.example/news/1", "tags": ["Tin tức"]}]})");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"release", "--quiet", "--secret", key, "--source", source, "--out", server.root,
                                   "--release", "v1", "--level", "1", "--exe", "start-game"},
          std::vector<std::string>{"channel", "--secret", key, "--out", server.root, "--release", "v1", "--base-url",
                                   server.url, "--news", server.url + "/news.json", "--home",
                                   "https://kaldro.example/home"}}) {
      args.insert(args.begin(), publish);
      program_result r = run_program(args, {});
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }
  }

  // Starts the launcher without an install folder, its settings beside it or in its data folder,
  // and opens the install dialog.
  screen_rect open_dialog(bool beside) {
    std::string settings = (beside ? w.folder : w.data_folder) + "/launcher.json";
    fs::remove(w.folder + "/launcher.json");
    write_text_file(settings, "{\n  \"channel_url\": \"" + server.url + "/channels/live.json\",\n  \"pubkey\": \"" +
                                  pubkey + "\"\n}\n");
    start({});
    if (HasFatalFailure()) return {};
    EXPECT_TRUE(w.wait_log("status[7]", w.seconds(20))) << w.log();
    w.click(785, 532);  // "CÀI ĐẶT"
    return w.wait_window(is_dialog, w.seconds(5));
  }

  // Selects the card, types the path into its field and presses Enter.
  void enter_path(const screen_rect& dialog, int card, const std::string& path) {
    int card_y = card == 0 ? 95 : 229, field_y = card == 0 ? 167 : 301;
    auto at = [&](int x, int y) { w.click(x - w.where().x + dialog.x, y - w.where().y + dialog.y); };
    at(300, card_y);
    at(260, field_y);
    w.key("End");
    w.key("shift+Home");
    w.key("Delete");
    if (!path.empty()) w.type(path);
    w.key("Return");
  }
};

// What one typed path leads to: the boxes answered in turn ("Return" for a warning, "n" / "y" for
// the question), then the dialog open (accepted empty) or the folder accepted.
struct path_case {
  const char* name;
  int card;               // 0: new install, 1: existing game
  const char* typed;      // "{T}" is the test folder; "{Z}" is "Z:" under Wine
  std::vector<const char*> answers;
  const char* accepted;   // null: the dialog stays
};

TEST_P(WindowRelease, InstallDialogPathRules) {
  fs::create_directories(tmp / "full/Data");
  fs::create_directories(tmp / "with_game/Bin64");
  fs::create_directories(tmp / "no_game/Data");
  write_text_file(tmp / "full/readme.txt", "x");
  write_text_file(tmp / "with_game/readme.txt", "x");
  // Each launcher start takes rows until one is accepted.
  const path_case rows[] = {
      {"too short", 0, "{Z}", {"Return"}, nullptr},
      {"not absolute", 0, "games/KALDRO", {"Return"}, nullptr},
      {"existing game without Bin64", 1, "{Z}{T}/no_game", {"Return"}, nullptr},
      {"non-empty folder, answered no", 0, "{Z}{T}/full", {"n"}, nullptr},
      {"non-empty folder, answered yes", 0, "{Z}{T}/full/", {"y"}, "{Z}{T}/full"},
      {"non-empty folder with Bin64", 0, "{Z}{T}/with_game", {}, "{Z}{T}/with_game"},
      {"slashes and trailing separators", 1, "{Z}{T}//with_game//", {}, "{Z}{T}//with_game"},
  };
  const driven_program& p = GetParam();
  auto fill = [&](std::string text) {
    for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, tmp.path);
    for (size_t at; (at = text.find("{Z}")) != std::string::npos;) text.replace(at, 3, p.wine ? "Z:" : "");
    return text;
  };
  screen_rect dialog;
  for (const path_case& row : rows) {
    SCOPED_TRACE(row.name);
    if (!dialog.id) {
      dialog = open_dialog(true);
      ASSERT_NE(dialog.id, 0) << "no install dialog";
    }
    enter_path(dialog, row.card, fill(row.typed));
    for (const char* answer : row.answers) EXPECT_TRUE(answer_box(answer)) << "no message box to answer " << answer;
    if (!row.accepted) {
      EXPECT_TRUE(no_box_within(300));
      EXPECT_EQ(w.wait_window(is_dialog, 1).id, dialog.id) << "the dialog closed";
      continue;
    }
    EXPECT_TRUE(w.wait_gone(dialog.id, w.seconds(5)));
    std::string chosen = fill(row.accepted);
    EXPECT_TRUE(w.wait_log("install dir chosen: " + chosen + "\n", w.seconds(5))) << w.log();
    w.stop();
    dialog = {};
  }
}

// The first start on a new machine: no folder, the dialog, the install with the window showing
// it, the links, and the game started from the ready screen.
TEST_P(WindowRelease, FirstRunInstallsAndStartsTheGame) {
  screen_rect dialog = open_dialog(false);
  ASSERT_NE(dialog.id, 0) << "no install dialog";
  std::string game = tmp / "games/KALDRO";
  enter_path(dialog, 0, program_path(GetParam(), game + "/"));
  ASSERT_TRUE(w.wait_gone(dialog.id, w.seconds(5)));
  std::string shown = GetParam().wine ? "Z:" + game : game;

  EXPECT_TRUE(w.wait_log("install dir chosen: " + shown + "\n", w.seconds(5))) << w.log();
  std::string settings = read_text_file(w.data_folder + "/launcher.json");
  EXPECT_NE(settings.find(GetParam().wine ? "Z:\\\\" : game), std::string::npos) << settings;
  EXPECT_TRUE(w.wait_log("launcher copy ", w.seconds(5)));
  EXPECT_TRUE(fs::exists(game + "/KALDRO_SOLMERA.exe"));
  ASSERT_TRUE(w.wait_log("status[3]", w.seconds(60))) << w.log();
  EXPECT_NE(w.log().find("status[1]"), std::string::npos) << "no download screen: " << w.log();
  EXPECT_NE(w.log().find("status[2]"), std::string::npos) << "no installing screen: " << w.log();
  EXPECT_TRUE(fs::exists(game + "/Data/world.pak"));

  // The ready screen: no warning, and the links open through the opener.
  w.move(300, 300);
  screenshot s = grab_window(w);
  EXPECT_EQ(status_pixels(s, warning_text), 0);
  struct link_row {
    int x, y;
    const char* url;
  };
  const link_row links[] = {{95, 550, "https://kaldro.example/home"},
                            {575, 550, "https://kaldro.example/index.php?action=topup"},
                            {215, 550, "https://kaldro.example/fanpage"},
                            {335, 550, "https://kaldro.example/hoi-quan"},
                            {700, 200, "https://kaldro.example/news/1"}};
  for (const link_row& l : links) {
    SCOPED_TRACE(l.url);
    w.click(l.x, l.y);
    EXPECT_TRUE(w.wait_log(std::string("open_url: ") + l.url + "\n", w.seconds(5)));
  }

  w.click(785, 532);  // "BẮT ĐẦU"
  EXPECT_TRUE(w.wait_log("launch: ", w.seconds(10))) << w.log();
  if (!GetParam().wine) {
    EXPECT_TRUE(wait_until([&] { return fs::exists(game + "/game-started.txt"); }, 5000));
    EXPECT_EQ(w.wait_exit(10), 0) << "the launcher stays after the start";
  }
}

std::string program_name(const ::testing::TestParamInfo<driven_program>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, WindowDrive, ::testing::ValuesIn(driven_programs()), program_name);
INSTANTIATE_TEST_SUITE_P(Programs, WindowRelease, ::testing::ValuesIn(driven_programs()), program_name);

}  // namespace
