// Self-update and the launcher's own files, end to end with the real launcher program.
#include <filesystem>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST_F(SelfUpdateTest, AnOfferThatDoesNotMatchIsIgnored) {
  struct row {
    const char* name;
    std::string served;  // what the server hands out instead of the described file
    std::string expect;
  };
  std::string described = read_text_file(offered);
  std::string flipped = described;
  flipped[flipped.size() / 2] ^= 1;
  std::string shorter = described.substr(0, described.size() - 1);
  const row cases[] = {
      {"another hash", flipped,
       " does not match the channel (" + std::to_string(described.size()) + " bytes, expected " +
           std::to_string(described.size()) + ", or another hash), ignored"},
      {"one byte short", shorter,
       " does not match the channel (" + std::to_string(shorter.size()) + " bytes, expected " +
           std::to_string(described.size()) + ", or another hash), ignored"},
  };
  std::string description = tmp / "described.exe";
  write_text_file(description, described);
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    offer("9.0.0", description);
    write_text_file(offered, c.served);
    std::string own = read_text_file(exe);
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(log(), "self-update: " + server.url + "/launcher/next.exe" + c.expect)) << log();
    EXPECT_FALSE(contains(log(), "restarting"));
    EXPECT_EQ(read_text_file(exe), own);
    EXPECT_FALSE(fs::exists(exe + ".zrqnew"));
    EXPECT_FALSE(fs::exists(exe + ".old"));
    EXPECT_TRUE(contains(log(), "status[3]: Sẵn sàng vào game. Bản v1")) << "the pass goes on";
  }
}

TEST_F(SelfUpdateTest, OffersThatAreNotNewerAreLeftAlone) {
  for (const char* version : {"1.1.2", "1.0.9", "1.1.2.0"}) {
    SCOPED_TRACE(version);
    offer(version, offered);
    std::string own = read_text_file(exe);
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_FALSE(contains(log(), "self-update")) << log();
    EXPECT_EQ(read_text_file(exe), own);
  }
}

TEST_F(SelfUpdateTest, OfferWithoutAValidSizeOrHashIsIgnored) {
  offer("9.0.0", offered);
  std::string doc = read_text_file(channel_path());
  std::string size = "\"size\": " + std::to_string(fs::file_size(offered));
  size_t hash_at = doc.find("\"blake3\": \"") + 11;
  ASSERT_NE(doc.find(size), std::string::npos) << doc;
  struct row {
    const char* name;
    std::string from, to;
  };
  const row cases[] = {
      {"size 0", size, "\"size\": 0"},
      {"size missing", size, "\"sizes\": 1"},
      {"hash of 63 digits", doc.substr(hash_at, 64), doc.substr(hash_at, 63)},
      {"hash with a non-hex digit", doc.substr(hash_at, 64), std::string("g").append(doc, hash_at + 1, 63)},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    std::string spoiled = doc;
    size_t at = spoiled.find(c.from);
    ASSERT_NE(at, std::string::npos);
    spoiled.replace(at, c.from.size(), c.to);
    write_text_file(channel_path(), spoiled);
    sign_file(key, channel_path());
    std::string own = read_text_file(exe);
    program_result r = run();
    EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
    EXPECT_TRUE(contains(log(), "self-update: launcher 9.0.0 has no valid size/blake3 in the channel, ignored"))
        << log();
    EXPECT_EQ(read_text_file(exe), own);
  }
}

TEST_F(SelfUpdateTest, OldLauncherFilesAreRemoved) {
  write_text_file(exe + ".old", "previous launcher");
  write_text_file(launcher_dir + "/KALDRO_Launcher.exe.old", "retired download");
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_FALSE(fs::exists(launcher_dir + "/KALDRO_Launcher.exe.old"));
  EXPECT_TRUE(contains(log(), "self-update: " + exe + ".old removed")) << log();
  EXPECT_TRUE(contains(log(), "self-update: " + launcher_dir + "/KALDRO_Launcher.exe.old removed")) << log();
}

// Each file step of the swap failing, or the process ending right before it (test hooks): the
// launcher's path keeps a runnable launcher, and the next start updates or repairs. Only on
// Windows, where the running program must be renamed aside first, can a crash between the two
// renames leave the path empty; the next start of another copy then puts the old one back.
TEST_F(SelfUpdateTest, NoFailingOrCrashingSwapStepLosesTheLauncher) {
#ifdef _WIN32
  const bool two_renames = true;
  const std::string spare = launcher_dir + "/spare.exe";
#else
  const bool two_renames = false;
  const std::string spare = launcher_dir + "/spare";
#endif
  struct row {
    const char* name;
    std::string fail, crash;  // KALDRO_TEST_SWAP_FAIL, KALDRO_TEST_SWAP_CRASH
    std::string expect;       // in the log of the run with the hook
    bool both_targets;        // else only where the swap takes two renames
  };
  const row cases[] = {
      {"writing fails", "write", "", "self-update: cannot write " + exe + ".zrqnew (folder not writable?)", true},
      {"placing fails", "place-new", "", "self-update: cannot put the new launcher in place, keeping this one", true},
      {"renaming the running one fails", "rename-running", "", "self-update: cannot rename the running launcher",
       false},
      {"placing and moving back fail", "place-new,restore-old", "",
       "self-update: " + exe + " is missing; " + exe + ".old put back", false},
      {"crash before writing", "", "write", "the process ends before the swap step write", true},
      {"crash before placing", "", "place-new", "the process ends before the swap step place-new", true},
      {"crash before renaming the running one", "", "rename-running", "before the swap step rename-running", false},
      {"crash before moving back", "place-new", "restore-old", "before the swap step restore-old", false},
  };
  const std::string own = read_text_file(exe);
  const std::string next = read_text_file(offered);
  for (const row& c : cases) {
    if (!c.both_targets && !two_renames) continue;
    SCOPED_TRACE(c.name);
    offer("9.0.0", offered);
    program_result r = run({"--headless"}, {"KALDRO_TEST_SWAP_FAIL=" + c.fail, "KALDRO_TEST_SWAP_CRASH=" + c.crash});
    EXPECT_TRUE(contains(log(), c.expect)) << LAUNCHER_CONTEXT(r);
    bool crashed = !c.crash.empty();
    EXPECT_EQ(r.exit_code, crashed ? 70 : 0) << LAUNCHER_CONTEXT(r);
    if (!crashed) {
      EXPECT_EQ(read_text_file(exe), own);
      EXPECT_FALSE(fs::exists(exe + ".zrqnew"));
      EXPECT_FALSE(fs::exists(exe + ".old"));
      EXPECT_TRUE(contains(log(), "status[3]: Sẵn sàng vào game. Bản v1")) << "the pass goes on";
    }
    if (fs::exists(exe)) {
      EXPECT_EQ(read_text_file(exe), own);
      // The next start updates as if nothing had happened.
      r = run();
      EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
      EXPECT_EQ(read_text_file(exe), next) << LAUNCHER_CONTEXT(r);
      EXPECT_FALSE(fs::exists(exe + ".zrqnew"));
    } else {
      // A crash between the renames: the next start of another copy puts the old launcher back.
      ASSERT_TRUE(two_renames && crashed);
      EXPECT_EQ(read_text_file(exe + ".old"), own);
      channel("v1");
      std::error_code ec;
      fs::remove(spare, ec);
      fs::copy_file(launcher_bin, spare);
      std::string kept = exe;
      exe = spare;
      r = run();
      exe = kept;
      EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
      EXPECT_TRUE(contains(log(), "self-update: " + exe + " is missing; " + exe + ".old put back")) << log();
      EXPECT_EQ(read_text_file(exe), own);
      EXPECT_FALSE(fs::exists(exe + ".old"));
      EXPECT_FALSE(fs::exists(exe + ".zrqnew"));
    }
    // The launcher as it was for the next case.
    for (const std::string& f : {exe, exe + ".old", exe + ".zrqnew"}) {
      std::error_code ec;
      fs::remove(f, ec);
    }
    fs::copy_file(launcher_bin, exe);
  }
}

// The game folder's copy, which the shortcuts start, left missing by an interrupted swap: any
// start of the launcher puts its ".old" back and drops the half-placed download.
TEST_F(SelfUpdateTest, StartUpPutsBackTheGameFoldersCopy) {
  std::string copy = game + "/KALDRO_SOLMERA.exe";
  write_text_file(copy + ".old", "previous launcher");
  write_text_file(copy + ".zrqnew", "half-placed launcher");
  program_result r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_TRUE(contains(log(), "self-update: " + copy + " is missing; " + copy + ".old put back")) << log();
  EXPECT_EQ(read_text_file(copy), "previous launcher");
  EXPECT_FALSE(fs::exists(copy + ".old"));
  EXPECT_FALSE(fs::exists(copy + ".zrqnew"));

  // A copy in place keeps its ".old" until the copy itself runs.
  write_text_file(copy + ".old", "older launcher");
  r = run();
  ASSERT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(read_text_file(copy), "previous launcher");
  EXPECT_FALSE(contains(log(), "is missing")) << log();
}
