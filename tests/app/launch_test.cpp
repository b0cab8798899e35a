// The game launch: the intro-movie key in System.cfg, the executable, arguments and folder
// choices, and real starts of a recorder program through run_launch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/launch.h"
#include "app/launch_recorder.h"
#include "app/launcher_fixture.h"
#include "app/settings.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "model/screen_model.h"

namespace fs = std::filesystem;

namespace {

// Takes a malloc'ed string, frees it and returns a copy, with "(null)" standing for null so
// failures print something.
std::string str(char* s) {
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

// One System.cfg input and the text that system_cfg_with_intro should produce from it.
struct cfg_case {
  const char* name;
  const char* before;  // null: unreadable
  const char* after;   // null: left alone
};

// Taken together: the key goes under the first "[Variable]" line (matched ignoring case, nothing
// else on the line) and every line ends in CRLF. A line already holding the key followed by a
// blank, tab or '=' leaves the file alone. Without a section, one is appended, so
// "Language=vi\r\nSound=1" gets CRLF after Sound=1 and then the section.
const cfg_case cfg_cases[] = {
    {"missing file", nullptr, "[Variable]\r\nLoading_Video=2024Q3.mp4\r\n"},
    {"empty file", "", "[Variable]\r\nLoading_Video=2024Q3.mp4\r\n"},
    {"section in other case, LF lines", "[General]\nName=x\n[VARIABLE]\nLanguage=vi\n",
     "[General]\r\nName=x\r\n[VARIABLE]\r\nLoading_Video=2024Q3.mp4\r\nLanguage=vi\r\n"},
    {"only the first section gets it", "[variable]\r\n[Variable]\r\n",
     "[variable]\r\nLoading_Video=2024Q3.mp4\r\n[Variable]\r\n"},
    {"key with a blank and another movie", "[Variable]\r\nLoading_Video 2023Q1.mp4\r\n", nullptr},
    {"key with a tab", "[Variable]\r\nloading_video\t= old.mp4\r\n", nullptr},
    {"key with '=' outside any section", "LOADING_VIDEO=old.mp4", nullptr},
    {"key followed by a letter does not count", "[Variable]\r\nLoading_VideoQuality=2\r\n",
     "[Variable]\r\nLoading_Video=2024Q3.mp4\r\nLoading_VideoQuality=2\r\n"},
    {"bare key name does not count", "[Variable]\r\nLoading_Video\r\n",
     "[Variable]\r\nLoading_Video=2024Q3.mp4\r\nLoading_Video\r\n"},
    {"no section: appended", "Language=vi\r\nSound=1",
     "Language=vi\r\nSound=1\r\n[Variable]\r\nLoading_Video=2024Q3.mp4\r\n"},
    {"section line with more text is not the section", "[Variable] x\n",
     "[Variable] x\r\n[Variable]\r\nLoading_Video=2024Q3.mp4\r\n"},
};

}  // namespace

TEST(SystemCfg, AddsTheIntroKeyOnlyWhenMissing) {
  for (const cfg_case& c : cfg_cases) {
    std::string after = "untouched";
    // A null before stands for an unreadable file and is passed with length 0; the output is
    // compared only when a change is expected.
    bool changed = system_cfg_with_intro(c.before, c.before ? strlen(c.before) : 0, "2024Q3.mp4", &after);
    EXPECT_EQ(changed, c.after != nullptr) << c.name;
    if (c.after) {
      EXPECT_EQ(after, c.after) << c.name;
    }
  }
}

TEST(SystemCfg, KeepsEverythingAfterANulByte) {
  // The literal holds a NUL, so its length comes from sizeof minus the terminator rather than
  // strlen, which would stop at "Name=a".
  const char before[] = "Name=a\0b\n[Variable]\nLanguage=vi";
  std::string after;
  ASSERT_TRUE(system_cfg_with_intro(before, sizeof before - 1, "m.mp4", &after));
  // The length is given because the text holds a NUL: 10 bytes for "Name=a\0b\r\n", 12 for the
  // section line, 21 for the key line and 13 for the last line make 56.
  EXPECT_EQ(after, std::string("Name=a\0b\r\n[Variable]\r\nLoading_Video=m.mp4\r\nLanguage=vi\r\n", 56));
}

// Three stages: the missing folder and file are created and logged as ok; a second movie neither
// changes the key nor logs anything; a file where the folder should be logs FAILED.
TEST(SystemCfg, WritesTheFileAndLogsOnlyWhenItChangesIt) {
  temp_dir tmp;
  {
    log_capture logs;
    mark_intro_seen(tmp.path.c_str(), "2024Q3.mp4");
    EXPECT_EQ(read_text_file(tmp / "Accounts/System.cfg"), "[Variable]\r\nLoading_Video=2024Q3.mp4\r\n")
        << "the missing file and folder are created";
    EXPECT_TRUE(logs.contains("intro movie 2024Q3.mp4 marked as seen in " + tmp.path + "/Accounts/System.cfg: ok"))
        << logs.joined();
  }
  {
    log_capture logs;
    mark_intro_seen(tmp.path.c_str(), "2025Q1.mp4");
    EXPECT_EQ(read_text_file(tmp / "Accounts/System.cfg"), "[Variable]\r\nLoading_Video=2024Q3.mp4\r\n")
        << "an existing key is never changed";
    EXPECT_TRUE(logs.lines().empty()) << logs.joined();
  }
  temp_dir blocked;
  write_text_file(blocked / "Accounts", "a file where the folder should be");
  log_capture logs;
  mark_intro_seen(blocked.path.c_str(), "2024Q3.mp4");
  EXPECT_TRUE(logs.contains("marked as seen in " + blocked.path + "/Accounts/System.cfg: FAILED")) << logs.joined();
}

namespace {

// A launch_choice with the work folder and command line that launch_command_build should produce
// from it.
struct choice_case {
  const char* name;
  launch_choice in;
  const char* work_dir;
  const char* command_line;
};

// As the cases show: the folder defaults to Bin64, and an empty one gives the install folder with
// a trailing backslash. The executable defaults to Game.exe. Seven accounts picks exe_7acc unless
// it is empty or null. A non-null launch_args replaces the manifest arguments even when empty. The
// quoted path is followed by a blank even with no arguments, and each '/' becomes '\'.
const choice_case choice_cases[] = {
    {"defaults", {"C:\\Games\\KALDRO", nullptr, nullptr, nullptr, nullptr, nullptr, false},
     "C:\\Games\\KALDRO\\Bin64", "\"C:\\Games\\KALDRO\\Bin64\\Game.exe\" "},
    {"manifest exe and args", {"C:\\G", "Bin64", "Client.exe", "Client7.exe", "-fullscreen -lang vi", nullptr, false},
     "C:\\G\\Bin64", "\"C:\\G\\Bin64\\Client.exe\" -fullscreen -lang vi"},
    {"seven accounts", {"C:\\G", "Bin64", "Client.exe", "Client7.exe", "", nullptr, true}, "C:\\G\\Bin64",
     "\"C:\\G\\Bin64\\Client7.exe\" "},
    {"seven accounts, empty exe_7acc", {"C:\\G", "Bin64", "Client.exe", "", nullptr, nullptr, true}, "C:\\G\\Bin64",
     "\"C:\\G\\Bin64\\Client.exe\" "},
    {"seven accounts, no exe_7acc, empty exe", {"C:\\G", "Bin64", "", nullptr, nullptr, nullptr, true},
     "C:\\G\\Bin64", "\"C:\\G\\Bin64\\Game.exe\" "},
    {"launch_args replace args", {"C:\\G", "Bin64", "Client.exe", nullptr, "-manifest", "-mine", false},
     "C:\\G\\Bin64", "\"C:\\G\\Bin64\\Client.exe\" -mine"},
    {"empty launch_args replace args", {"C:\\G", "Bin64", "Client.exe", nullptr, "-manifest", "", false},
     "C:\\G\\Bin64", "\"C:\\G\\Bin64\\Client.exe\" "},
    {"empty cwd: the install folder", {"C:\\G", "", "Client.exe", nullptr, nullptr, nullptr, false}, "C:\\G\\",
     "\"C:\\G\\Client.exe\" "},
    {"every '/' becomes '\\'", {"C:/Games/KALDRO", "bin/x64", nullptr, nullptr, "-log=a/b.txt", nullptr, false},
     "C:\\Games\\KALDRO\\bin\\x64", "\"C:\\Games\\KALDRO\\bin\\x64\\Game.exe\" -log=a\\b.txt"},
};

}  // namespace

TEST(LaunchCommand, ChoosesExecutableArgumentsAndFolder) {
  for (const choice_case& c : choice_cases) {
    launch_command cmd = {};
    // Each case builds into a fresh zeroed command and frees it before the next.
    launch_command_build(&c.in, &cmd);
    EXPECT_STREQ(cmd.work_dir, c.work_dir) << c.name;
    EXPECT_STREQ(cmd.command_line, c.command_line) << c.name;
    launch_command_free(&cmd);
  }
}

TEST(LaunchCommand, FailureText) {
  // Error code 2 and the path both appear in the text, followed by the repair hint.
  EXPECT_EQ(str(launch_failure_text(2, "C:\\G\\Bin64\\Game.exe")),
            "Không chạy được game (lỗi Windows 2).\nC:\\G\\Bin64\\Game.exe\n\n"
            "Hãy vào Cài đặt (nút bánh răng) → Sửa lỗi game, hoặc cài lại.");
}

namespace {

std::vector<uint32_t> posted;
void record_post(uint32_t msg) { posted.push_back(msg); }

std::vector<std::string> messages;
void record_message(message_kind kind, const char* text) { messages.push_back(text); }

// Frees the old value and stores must_strdup(value), or null when value is null, so the fields own
// what they hold.
void set(char** slot, const char* value) {
  free(*slot);
  *slot = value ? must_strdup(value) : nullptr;
}

// The launcher's globals as a ready screen leaves them, over a scratch install folder; put back
// afterwards.
class LaunchTest : public ::testing::Test {
 protected:
  temp_dir tmp;
  launcher_settings saved_settings;
  launch_block saved_block;
  window_post_fn saved_post;

  void SetUp() override {
    saved_settings = settings;
    settings = {};
    // close_after_launch is on by default here; one test turns it off.
    settings.close_after_launch = true;
    set(&settings.install_dir, tmp.path.c_str());
    lock_enter(screen_lock());
    saved_block = model.launch;
    model.launch = {};
    lock_leave(screen_lock());
    // exchange returns the previous post function, which TearDown stores back.
    saved_post = window_post.exchange(record_post);
    show_message = record_message;
    posted.clear();
    messages.clear();
  }
  void TearDown() override {
    show_message = message_box;
    window_post.store(saved_post);
    lock_enter(screen_lock());
    // Strings set during the test are freed before saved_block is restored, since restoring
    // overwrites those pointers.
    for (char** s : {&model.launch.cwd, &model.launch.exe, &model.launch.exe_7acc, &model.launch.args,
                     &model.launch.intro_video})
      set(s, nullptr);
    string_list_free(&model.launch.block_while_running);
    model.launch = saved_block;
    lock_leave(screen_lock());
    settings_free(&settings);
    settings = saved_settings;
  }
  // Fills the launch fields as a manifest would; null leaves a field unset.
  void manifest(const char* cwd, const char* exe, const char* args, const char* intro) {
    lock_enter(screen_lock());
    set(&model.launch.cwd, cwd);
    set(&model.launch.exe, exe);
    set(&model.launch.args, args);
    set(&model.launch.intro_video, intro);
    lock_leave(screen_lock());
  }
  // The path in the platform's native form as UTF-8, matching the path that launch_failure_text is
  // given by run_launch.
  std::string native(const std::string& path) const {
    native_char* n = plain_path(path.c_str());
    std::string out = str(native_to_utf8(n));
    free(n);
    return out;
  }
};

}  // namespace

TEST_F(LaunchTest, StartsTheGameInItsFolderWithItsArguments) {
  launch_recorder game(tmp / "Client/x64/" + recorder_name, tmp / "record.txt");
  manifest("Client/x64", recorder_name, "-manifest-only", "2024Q3.mp4");
  set(&settings.launch_args, "-mode  fast\t-x");
  log_capture logs;
  ASSERT_TRUE(run_launch(nullptr)) << logs.joined();
  launch_record r;
  ASSERT_TRUE(game.wait(&r)) << logs.joined();

  EXPECT_TRUE(fs::equivalent(r.cwd, tmp / "Client/x64")) << r.cwd;
  EXPECT_EQ(r.args, (std::vector<std::string>{"-mode", "fast", "-x"}));
  std::string work = tmp.path + "/Client/x64";
  // The logged command and folder use backslashes on every platform, since launch_command_build
  // turns each '/' into '\'.
  std::string backslashed = work;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // The logged command keeps the launch_args text exactly, double blank and tab included.
  EXPECT_TRUE(logs.contains("launch: \"" + backslashed + "\\" + recorder_name + "\" -mode  fast\t-x (cwd " + backslashed +
                            ") -> started"))
      << logs.joined();
  EXPECT_EQ(read_text_file(tmp / "Accounts/System.cfg"), "[Variable]\r\nLoading_Video=2024Q3.mp4\r\n");
  // With close_after_launch the only post is msg_close; no message box is shown.
  EXPECT_EQ(posted, std::vector<uint32_t>{msg_close}) << "close_after_launch ends the launcher";
  EXPECT_TRUE(messages.empty());
}

TEST_F(LaunchTest, StaysOpenWithoutCloseAfterLaunch) {
  launch_recorder game(tmp / "Bin64/" + recorder_name, tmp / "record.txt");
  // A null folder falls back to Bin64, and an empty intro movie means System.cfg is never written.
  manifest(nullptr, recorder_name, nullptr, "");
  settings.close_after_launch = false;
  child_process child = 0;
  log_capture logs;
  // With a child pointer, run_launch hands back the started process so the test can wait for it to
  // exit.
  ASSERT_TRUE(run_launch(&child));
  ASSERT_NE(child, 0);
  launch_record r;
  ASSERT_TRUE(game.wait(&r));
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(fs::equivalent(r.cwd, tmp / "Bin64")) << "Bin64 when the manifest names no folder";
  EXPECT_TRUE(r.args.empty());
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(fs::exists(tmp / "Accounts")) << "an empty intro movie means no intro step";
}

TEST_F(LaunchTest, FailureShowsTheCodeAndPathAndKeepsTheLauncher) {
  fs::create_directories(tmp / "Bin64");
  manifest("Bin64", "missing-game", nullptr, "2024Q3.mp4");
  log_capture logs;
  EXPECT_FALSE(run_launch(nullptr));
  EXPECT_TRUE(logs.contains(" (cwd ")) << logs.joined();
  // With no arguments, the quoted path is followed by the blank, and then the log adds " (cwd ".
  EXPECT_TRUE(logs.contains("missing-game\"  (cwd ")) << "a blank follows the quoted path: " << logs.joined();
  EXPECT_TRUE(logs.contains(") -> FAILED")) << logs.joined();
  ASSERT_EQ(messages.size(), 1u);
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  std::string exe = native(tmp / "Bin64/missing-game");
  EXPECT_EQ(messages[0], str(launch_failure_text(2, exe.c_str())));
  EXPECT_TRUE(posted.empty()) << "the launcher stays open";
  EXPECT_TRUE(fs::exists(tmp / "Accounts/System.cfg")) << "the intro step ran before the start";
}

TEST_F(LaunchTest, WithoutAnInstallFolderNothingIsWrittenOrStarted) {
  set(&settings.install_dir, nullptr);
  manifest(nullptr, nullptr, nullptr, "2024Q3.mp4");
  log_capture logs;
  EXPECT_FALSE(run_launch(nullptr));
  EXPECT_TRUE(logs.contains("launch: no install folder set")) << logs.joined();
  EXPECT_FALSE(fs::exists("Accounts/System.cfg"));
}

namespace {

// The published game client is the recorder; the channel names an intro movie.
class LaunchEndToEnd : public LauncherTest {
 protected:
  // Publishes a release whose executable is exe_name, with arguments holding a double blank, and
  // offers it on the channel with an intro movie.
  void publish_recorder(const std::string& id, const std::string& exe_name) {
    publish({"release", "--quiet", "--secret", key, "--source", source, "--out", server.root, "--release", id,
             "--level", "1", "--exe", exe_name, "--args", "-server 127.0.0.1  -lang vi"});
    channel(id, {"--intro-video", "2025Q1.mp4"});
  }
};

}  // namespace

TEST_F(LaunchEndToEnd, HeadlessLaunchStartsTheGameAfterThePassAndEnds) {
  // The recorder sits in the source's Bin64, so the release delivers it to the game's Bin64
  // without the run bit.
  launch_recorder client(source + "/Bin64/" + recorder_name, tmp / "record.txt");
  publish_recorder("v2", recorder_name);
  program_result r = run({"--headless", "--launch"});
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  launch_record rec;
  ASSERT_TRUE(client.wait(&rec)) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(fs::equivalent(rec.cwd, game + "/Bin64")) << rec.cwd;
  // The published arguments arrive split on blanks; the double blank gives no empty argument.
  EXPECT_EQ(rec.args, (std::vector<std::string>{"-server", "127.0.0.1", "-lang", "vi"}));
  EXPECT_EQ(read_text_file(game + "/Accounts/System.cfg"), "[Variable]\r\nLoading_Video=2025Q1.mp4\r\n");
  std::string l = log();
  EXPECT_NE(l.find("/Bin64/" + std::string(recorder_name) + "\" -server 127.0.0.1  -lang vi (cwd "), std::string::npos)
      << l;
  EXPECT_NE(l.find(") -> started"), std::string::npos) << l;
}

TEST_F(LaunchEndToEnd, HeadlessLaunchWaitsWithoutCloseAndReportsAFailedStart) {
  launch_recorder client(source + "/Bin64/" + recorder_name, tmp / "record.txt");
  publish_recorder("v2", recorder_name);
  // Without close_after_launch, the headless pass waits for the started game to end before
  // exiting.
  write_settings(",\n  \"close_after_launch\": false");
  program_result r = run({"--headless", "--launch"});
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_NE(r.output.find("game started; waiting for it to end"), std::string::npos) << r.output;
  launch_record rec;
  EXPECT_TRUE(client.wait(&rec));

  // A release naming an executable that does not exist: the launch fails with exit code 6 and
  // reports error 2.
  publish_recorder("v3", "NoSuchGame");
  r = run({"--headless", "--launch"});
  EXPECT_EQ(r.exit_code, 6) << LAUNCHER_CONTEXT(r);
  EXPECT_NE(r.output.find("Không chạy được game (lỗi Windows 2)."), std::string::npos) << r.output;
  EXPECT_NE(log().find("/Bin64/NoSuchGame\" -server 127.0.0.1  -lang vi (cwd "), std::string::npos) << log();
}
