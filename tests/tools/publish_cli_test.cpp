/*
 * Drives the publisher's command entry point in-process with argument lists and checks only its
 * exit code: 0 for success and help, 2 for usage errors, 1 for a well-formed command the tool
 * refuses. Output is captured and discarded so the table does not flood the test log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/commands.h"
#include "publish_fixture.h"
#include "support/temp_dir.h"

namespace {

// args is taken by value so a.data() gives writable char pointers that live until publish_run
// returns; argv gets the program name first and a null terminator last, as main receives them.
int run(std::vector<std::string> args) {
  args.insert(args.begin(), "kaldro-publish");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int rc = publish_run(int(args.size()), argv.data());
  // Both captures must be ended even though the text is not used, so later tests print normally.
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return rc;
}

}  // namespace

TEST(PublishCli, ExitCodesSeparateUsageFromRefusal) {
  temp_dir t;
  const std::string key = t / "k.key", hex64(64, 'a');
  struct row {
    std::vector<std::string> args;
    int rc;
  };
  // Rows run in order and share t: "keygen --secret=key" creates k.key, so the next plain keygen
  // on the same path returns 1 because the file exists.
  const row rows[] = {
      {{}, 2},
      {{"--help"}, 0},
      {{"frobnicate"}, 2},
      {{"keygen", "--help"}, 0},
      {{"pubkey", "--help"}, 0},
      {{"release", "--help"}, 0},
      {{"channel", "--help"}, 0},
      {{"verify", "--help"}, 0},
      {{"keygen"}, 2},
      {{"keygen", "--secret"}, 2},
      {{"keygen", "--secret", key, "extra"}, 2},
      {{"keygen", "--secret", key, "--colour"}, 2},
      {{"keygen", "--secret=" + key}, 0},
      {{"keygen", "--secret", key}, 1},   // exists
      {{"keygen", "--secret", key, "--secret", key}, 2},
      {{"pubkey", "--secret", t / "none.key"}, 1},
      {{"release", "--secret", key, "--source", t / "src", "--out", t / "out"}, 2},
      {{"release", "--secret", key, "--source", t / "src", "--out", t / "out", "--release", "r", "--level", "x"}, 2},
      {{"release", "--secret", key, "--source", t / "src", "--out", t / "out", "--release", "r", "--overlay", "nochannel"}, 2},
      {{"release", "--secret", key, "--source", t / "src", "--out", t / "out", "--release", "r", "--block", "a", "--no-block"}, 2},
      {{"release", "--secret", key, "--source", t / "missing", "--out", t / "out", "--release", "r"}, 1},
      {{"channel", "--secret", key, "--out", t / "out", "--release", "r"}, 2},
      {{"channel", "--secret", key, "--out", t / "out", "--release", "r", "--base-url", "http://h", "--launcher-version", "1.0"}, 2},
      {{"channel", "--secret", key, "--out", t / "out", "--release", "r", "--base-url", "http://h"}, 1},
      {{"verify", "--pubkey", "zz", "--tree", t / "out"}, 2},
      {{"verify", "--pubkey", hex64}, 2},
      {{"verify", "--pubkey", hex64, "--tree", t / "out", "--install", t.path}, 2},
      {{"verify", "--pubkey", hex64, "--manifest", t / "m"}, 2},
      {{"verify", "--pubkey", hex64, "--tree", t / "out"}, 1},
  };
  for (const row& r : rows) {
    std::string line;
    // Joins the arguments into one line so a failing row can be identified in the message.
    for (const std::string& a : r.args) line += a + " ";
    EXPECT_EQ(run(r.args), r.rc) << line;
  }
}
