// launcher.json: reading over the built-in defaults, writing back byte for byte, and the options.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "kit/mem.h"
#include "support/temp_dir.h"

namespace {

// 64 hex digits, so it decodes into a whole 32-byte key that the tests can tell apart from the
// built-in one.
const char other_key[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Points exe_dir and settings_path into a fresh temporary folder, so load_settings and
// save_settings read and write tmp/launcher.json. preview_mode is cleared because save_settings
// writes nothing in preview.
class SettingsTest : public ::testing::Test {
 protected:
  temp_dir tmp;
  void SetUp() override {
    exe_dir = must_strdup(tmp.path.c_str());
    settings_path = must_strdup((tmp / "launcher.json").c_str());
    preview_mode = false;
  }
  // Frees the loaded settings and the two globals, then nulls the globals so no later test frees
  // or uses stale paths.
  void TearDown() override {
    settings_free(&settings);
    free(exe_dir);
    free(settings_path);
    exe_dir = settings_path = nullptr;
  }
  void load(const std::string& text) {
    write_text_file(tmp / "launcher.json", text);
    load_settings();
  }
  std::string saved() {
    save_settings();
    return read_text_file(tmp / "launcher.json");
  }
  // True only when a key is set and all 32 bytes equal the decoded builtin_pubkey_hex.
  bool builtin_key_in_force() {
    uint8_t key[32];
    hex_decode(builtin_pubkey_hex, key, 32);
    return settings.have_pubkey && memcmp(settings.pubkey, key, 32) == 0;
  }
};

TEST_F(SettingsTest, DefaultsWhenTheFileIsMissingOrUnusable) {
  // None of these texts yields a JSON object with usable members, so every field must keep its
  // built-in default.
  for (const char* text : {"", "{", "not json", "[]", "null", "\"text\"", "{\"a\": }", "\xff\xfe{}"}) {
    SCOPED_TRACE(text);
    load(text);
    EXPECT_STREQ(settings.channel_url, builtin_channel_url);
    EXPECT_EQ(settings.install_dir, nullptr);
    EXPECT_EQ(settings.skin_bg, nullptr);
    EXPECT_EQ(settings.launch_args, nullptr);
    EXPECT_FALSE(settings.seven_accounts);
    EXPECT_TRUE(settings.close_after_launch);
    EXPECT_EQ(settings.threads, 8);
    EXPECT_EQ(settings.poll_seconds, 300);
    EXPECT_TRUE(builtin_key_in_force());
  }
  free(settings_path);
  // A settings path whose folder does not exist also leaves the defaults in force.
  settings_path = must_strdup((tmp / "missing/launcher.json").c_str());
  load_settings();
  EXPECT_EQ(settings.threads, 8);
}

TEST_F(SettingsTest, NumbersAreTruncatedAndThePollIntervalHasAFloor) {
  struct row {
    const char* json;
    int32_t threads, poll;
  };
  // Numbers are truncated toward zero (10.9 gives 10, -3.9 gives -3), and a poll interval below 10
  // is raised to 10. Values past the int32 range come out as the rows show: 2147483647.9 gives
  // INT32_MAX, while 2147483648 and -1e300 give INT32_MIN. 1e300 as poll_seconds ends at the floor
  // of 10. A string or bool leaves the default.
  const row rows[] = {
      {"{}", 8, 300},
      {"{\"poll_seconds\": 5}", 8, 10},
      {"{\"poll_seconds\": 10.9}", 8, 10},
      {"{\"poll_seconds\": 11.5}", 8, 11},
      {"{\"poll_seconds\": \"60\"}", 8, 300},
      {"{\"poll_seconds\": 1e300}", 8, 10},
      {"{\"threads\": 0}", 0, 300},
      {"{\"threads\": -3.9}", -3, 300},
      {"{\"threads\": 100}", 100, 300},
      {"{\"threads\": 2147483647.9}", INT32_MAX, 300},
      {"{\"threads\": 2147483648}", INT32_MIN, 300},
      {"{\"threads\": -1e300}", INT32_MIN, 300},
      {"{\"threads\": true}", 8, 300},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.json);
    load(r.json);
    EXPECT_EQ(settings.threads, r.threads);
    EXPECT_EQ(settings.poll_seconds, r.poll);
  }
}

TEST_F(SettingsTest, PathsAreResolvedBesideTheLauncher) {
  struct row {
    const char* value;
    std::string expect;  // "" for none
  };
  // A relative value is joined to exe_dir with '/', and an absolute one is kept as it is. Each
  // "\\\\" in the C++ source is an escaped backslash in the JSON, so it reads as one backslash. On
  // Windows, drive and UNC paths are absolute, but "/games" is joined, giving a double slash.
  // Elsewhere "D:\KALDRO" is relative. An empty string gives no path.
  const row rows[] = {
      {"Game", tmp.path + "/Game"},     {"", ""},
#ifdef _WIN32
      {"D:\\\\KALDRO", "D:\\KALDRO"},   {"\\\\\\\\server\\\\share", "\\\\server\\share"},
      {"/games", tmp.path + "//games"},
#else
      {"/games/kaldro", "/games/kaldro"},
      {"D:\\\\KALDRO", tmp.path + "/D:\\KALDRO"},
#endif
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    load(std::string("{\"install_dir\": \"") + r.value + "\", \"skin_bg\": \"" + r.value + "\"}");
    EXPECT_EQ(settings.install_dir ? settings.install_dir : "", r.expect);
    EXPECT_EQ(settings.skin_bg ? settings.skin_bg : "", r.expect);
  }
  // Values that are not strings give no path at all, not the default.
  load("{\"install_dir\": 5, \"skin_bg\": null}");
  EXPECT_EQ(settings.install_dir, nullptr);
  EXPECT_EQ(settings.skin_bg, nullptr);
}

TEST_F(SettingsTest, OnlyAWholeValidKeyReplacesThePublicKey) {
  std::string bad_digit = other_key;
  bad_digit[40] = 'x';
  // Rows: one digit short, a non-hex digit at position 40, one digit too many, and empty. Each
  // must leave the built-in key in force.
  for (const std::string& v :
       {std::string(other_key).substr(0, 63), bad_digit, std::string(other_key) + "0", std::string("")}) {
    SCOPED_TRACE(v);
    load("{\"pubkey\": \"" + v + "\"}");
    EXPECT_TRUE(builtin_key_in_force());
  }
  // The same member twice: the first one that holds a valid key is kept.
  load(std::string("{\"pubkey\": \"") + other_key + "\", \"pubkey\": \"" + builtin_pubkey_hex + "\"}");
  char hex[65];
  hex_encode(settings.pubkey, 32, hex);
  EXPECT_STREQ(hex, other_key) << "the first member with a key counts";
}

TEST_F(SettingsTest, StringsAndFlags) {
  // Empty strings count as set: channel_url is not put back to its default, and launch_args is a
  // non-null empty string.
  load("{\"channel_url\": \"\", \"launch_args\": \"\", \"seven_accounts\": true, \"close_after_launch\": false}");
  EXPECT_STREQ(settings.channel_url, "");
  ASSERT_NE(settings.launch_args, nullptr);
  EXPECT_STREQ(settings.launch_args, "");
  EXPECT_TRUE(settings.seven_accounts);
  EXPECT_FALSE(settings.close_after_launch);
  // Wrong types fall back to defaults; the number 1 is not taken as true.
  load("{\"channel_url\": 7, \"launch_args\": [\"-x\"], \"seven_accounts\": 1, \"close_after_launch\": \"no\"}");
  EXPECT_STREQ(settings.channel_url, builtin_channel_url);
  EXPECT_EQ(settings.launch_args, nullptr);
  EXPECT_FALSE(settings.seven_accounts);
  EXPECT_TRUE(settings.close_after_launch);
}

TEST_F(SettingsTest, SavedTextByteForByte) {
  load("{}");
  settings.install_dir = must_strdup("C:\\Games\\X");
  // The saved text uses a two-space indent, a fixed member order and a final newline. Backslashes
  // are doubled. install_dir is always written, even when empty. The first two saves show that
  // members left at their defaults are omitted.
  EXPECT_EQ(
      saved(),
      "{\n  \"install_dir\": \"C:\\\\Games\\\\X\",\n  \"seven_accounts\": false,\n  \"close_after_launch\": true,\n"
      "  \"threads\": 8\n}\n");

  load("{}");
  EXPECT_EQ(
      saved(),
      "{\n  \"install_dir\": \"\",\n  \"seven_accounts\": false,\n  \"close_after_launch\": true,\n  \"threads\": 8\n}\n");

  load("{}");
  // Frees the loaded strings first, because the aggregate assignment below overwrites the
  // pointers.
  settings_free(&settings);
  // Positional aggregate initialization follows the declaration order of launcher_settings, so
  // reordering its fields would silently move these values to other members; {} zeroes the pubkey
  // array, which is filled just after.
  settings = {must_strdup("http://h/c.json"),
              must_strdup("/g"),
              must_strdup("/bg.png"),
              must_strdup("-a \"b\""),
              true,
              false,
              true,
              -2,
              60,
              {},
              4096};
  hex_decode(other_key, settings.pubkey, 32);
  EXPECT_EQ(saved(),
            std::string(
                "{\n  \"install_dir\": \"/g\",\n  \"channel_url\": \"http://h/c.json\",\n  \"skin_bg\": \"/bg.png\",\n"
                "  \"seven_accounts\": true,\n  \"close_after_launch\": false,\n  \"threads\": -2,\n"
                "  \"poll_seconds\": 60,\n  \"download_limit_kbps\": 4096,\n  \"launch_args\": \"-a \\\"b\\\"\",\n  \"pubkey\": \"") +
                other_key + "\"\n}\n");
}

TEST_F(SettingsTest, SavedSettingsReadBackTheSame) {
  load(std::string("{\"install_dir\": \"Game\", \"skin_bg\": \"skin/bg.png\", \"threads\": 3, \"poll_seconds\": 45,"
                   " \"download_limit_kbps\": 512,"
                   " \"launch_args\": \"\", \"seven_accounts\": true, \"pubkey\": \"") +
       other_key + "\"}");
  std::string first = saved();
  // A shallow copy: settings = {} then drops the pointers without freeing them, so before owns the
  // strings until settings_free at the end.
  launcher_settings before = settings;
  settings = {};
  load_settings();
  EXPECT_STREQ(settings.install_dir, before.install_dir);
  EXPECT_STREQ(settings.skin_bg, before.skin_bg);
  EXPECT_STREQ(settings.launch_args, "");
  EXPECT_EQ(settings.threads, 3);
  EXPECT_EQ(settings.poll_seconds, 45);
  EXPECT_EQ(settings.download_limit_kbps, 512);
  EXPECT_TRUE(settings.seven_accounts);
  EXPECT_EQ(memcmp(settings.pubkey, before.pubkey, 32), 0);
  // A second save of the read-back settings must match the first byte for byte.
  EXPECT_EQ(saved(), first);
  settings_free(&before);
}

// The download limit from launcher.json, and --limit-rate over it for this start only.
TEST_F(SettingsTest, DownloadLimitInKibPerSecondAndTheCommandLineOverIt) {
  struct row {
    const char* json;
    int32_t override_kbps;
    uint64_t bytes_per_second;
  };
  // The limit is kbps times 1024 bytes per second, so 10.7 truncates to 10 and gives 10240.
  // Negative and non-number values give 0, meaning no limit. An override of -1 means none;
  // otherwise it replaces the file's value, and 0 turns a 1024 limit off. 2147483647 × 1024 needs
  // the 64-bit result.
  const row rows[] = {
      {"{}", -1, 0},
      {"{\"download_limit_kbps\": 0}", -1, 0},
      {"{\"download_limit_kbps\": 1024}", -1, 1048576},
      {"{\"download_limit_kbps\": 10.7}", -1, 10240},
      {"{\"download_limit_kbps\": -5}", -1, 0},
      {"{\"download_limit_kbps\": \"1024\"}", -1, 0},
      {"{\"download_limit_kbps\": 2147483647}", -1, 2147483647ull * 1024},
      {"{\"download_limit_kbps\": 1024}", 0, 0},
      {"{\"download_limit_kbps\": 1024}", 300, 307200},
      {"{}", 64, 65536},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.json) + " " + std::to_string(r.override_kbps));
    load(r.json);
    limit_rate_override = r.override_kbps;
    EXPECT_EQ(download_rate_limit(), r.bytes_per_second);
    // Reset after each row, so no later row or test inherits the override.
    limit_rate_override = -1;
  }
  // The command line's limit is never saved; a limit of 0 is not written.
  load("{\"download_limit_kbps\": 0}");
  limit_rate_override = 50;
  // With the override at 50 and the file's limit at 0, nothing is written, so the override is
  // never saved.
  EXPECT_EQ(saved().find("download_limit_kbps"), std::string::npos);
  limit_rate_override = -1;
}

TEST(LaunchOptions, LimitRateTakesWholeKibPerSecondOnly) {
  struct row {
    const char* arg;
    int32_t limit;
    bool unknown;
  };
  // Only whole non-negative decimals up to INT32_MAX are accepted. An empty value, a sign, a
  // fraction, a suffix or an overflow leaves -1 and marks the argument unknown.
  const row rows[] = {
      {"--headless", -1, false},           {"--limit-rate=0", 0, false},
      {"--limit-rate=1024", 1024, false},  {"--limit-rate=2147483647", INT32_MAX, false},
      {"--limit-rate=", -1, true},         {"--limit-rate=-5", -1, true},
      {"--limit-rate=1.5", -1, true},      {"--limit-rate=1k", -1, true},
      {"--limit-rate=2147483648", -1, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.arg);
    // argv[0] is the program name; parsing starts at the second entry.
    char* argv[] = {(char*)"launcher", (char*)r.arg};
    launch_options o;
    parse_options(2, argv, &o);
    EXPECT_EQ(o.limit_rate, r.limit);
    EXPECT_EQ(o.unknown != nullptr, r.unknown);
  }
}

TEST_F(SettingsTest, NothingIsWrittenInPreview) {
  load("{\"threads\": 4}");
  preview_mode = true;
  save_settings();
  preview_mode = false;
  // In preview the file keeps its exact original text.
  EXPECT_EQ(read_text_file(tmp / "launcher.json"), "{\"threads\": 4}");
}

TEST(LaunchOptions, ParsedByTheTable) {
  struct row {
    std::vector<const char*> args;
    bool preview;
    int32_t screen;
    const char* snapshot;
    const char* install;
    bool after_update, headless, repair, help, version;
    const char* unknown;
  };
  // The default screen is 3, and --state=N selects N-1: 1 gives 0, "x" gives -1, and of 5 then 2
  // the last wins. --snapshot also turns preview on. A name in other letter case, or "=value" on a
  // flag, is not recognised. unknown keeps only the first unrecognised argument, yet parsing goes
  // on, so "--help" after "game.exe" still counts.
  const row rows[] = {
      {{}, false, 3, nullptr, nullptr, false, false, false, false, false, nullptr},
      {{"--preview"}, true, 3, nullptr, nullptr, false, false, false, false, false, nullptr},
      {{"--state=1"}, false, 0, nullptr, nullptr, false, false, false, false, false, nullptr},
      {{"--state=x"}, false, -1, nullptr, nullptr, false, false, false, false, false, nullptr},
      {{"--state=5", "--state=2"}, false, 1, nullptr, nullptr, false, false, false, false, false, nullptr},
      {{"--snapshot=out"}, true, 3, "out", nullptr, false, false, false, false, false, nullptr},
      {{"--install=D:\\Games", "--after-update"}, false, 3, nullptr, "D:\\Games", true, false, false, false, false, nullptr},
      {{"--headless", "--repair", "--unknown", "-x", "--preview=1"}, false, 3, nullptr, nullptr, false, true, true, false,
       false, "--unknown"},
      {{"--help", "--version"}, false, 3, nullptr, nullptr, false, false, false, true, true, nullptr},
      {{"-h"}, false, 3, nullptr, nullptr, false, false, false, true, false, nullptr},
      {{"--headless", "game.exe", "--help"}, false, 3, nullptr, nullptr, false, true, false, true, false, "game.exe"},
      {{"--HELP", "--version=1", "--headless=1"}, false, 3, nullptr, nullptr, false, false, false, false, false, "--HELP"},
  };
  for (const row& r : rows) {
    std::vector<char*> argv = {(char*)"launcher"};
    for (const char* a : r.args) argv.push_back((char*)a);
    launch_options o;
    parse_options((int)argv.size(), argv.data(), &o);
    SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0]);
    EXPECT_EQ(o.preview, r.preview);
    EXPECT_EQ(o.preview_screen, r.screen);
    EXPECT_STREQ(o.snapshot_dir, r.snapshot);
    EXPECT_STREQ(o.install, r.install);
    EXPECT_EQ(o.after_update, r.after_update);
    EXPECT_EQ(o.headless, r.headless);
    EXPECT_EQ(o.repair, r.repair);
    EXPECT_EQ(o.help, r.help);
    EXPECT_EQ(o.version, r.version);
    EXPECT_STREQ(o.unknown, r.unknown);
  }
}

}  // namespace
