// The launcher program's answers to its command line: --help and --version answer at once, a wrong
// argument is refused with a one-line hint; none of them reaches the channel, the game folder, the
// settings or the log.
#include <algorithm>
#include <filesystem>

#include "app/launcher_fixture.h"
#include "app/settings.h"

namespace fs = std::filesystem;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only the folder's direct entries, sorted, so two listings compare equal whatever order the
// directory yields.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST_F(LauncherTest, CommandLineAnswersTouchNothing) {
  const std::string program = launcher_copy_name;
  struct row {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> says;
    bool one_line;
  };
  // The rows also fix precedence: with --bogus before --help the exit code is still 2, and
  // --headless --version --help prints the usage rather than the version.
  const row rows[] = {
      {{"--help"},
       0,
       {"usage: " + program + " [option...]\n", "\n  --headless ", "\n  --repair ", "\n  --launch ", "\n  --preview ",
        "\n  --state=N ", "\n  --snapshot=DIR ", "\n  --install=DIR ", "\n  -h, --help ", "\n  --version ",
        "Exit codes:\n", "\n  5  --headless: no game folder is set\n",
        "\nSettings: " + launcher_dir + "/launcher.json\n",
        "\nLog:      " + launcher_dir + "/launcher.log\n"},
       false},
      {{"-h", "--headless"}, 0, {"usage: " + program}, false},
      {{"--version"}, 0, {"KALDRO launcher " + std::string(launcher_version) + "\n"}, true},
      {{"--headless", "--version", "--help"}, 0, {"usage: "}, false},
      {{"--headless", "--bogus"},
       2,
       {program + ": unknown option '--bogus' (" + program + " --help lists the options)\n"},
       true},
      {{"--install=" + game, "stray words"}, 2, {"unexpected argument 'stray words'"}, true},
      {{"--bogus", "--help"}, 2, {"unknown option '--bogus'"}, true},
  };
  // Taken once, before any row runs, so a change made by an early row also fails every later row.
  std::string settings_before = read_text_file(launcher_dir + "/launcher.json");
  std::vector<std::string> files_before = names_in(launcher_dir);
  for (const row& c : rows) {
    SCOPED_TRACE(c.args[0]);
    program_result r = run(c.args);
    // Backslashes become slashes so Windows paths in the output match the forward-slash paths in
    // the expected text.
    std::replace(r.output.begin(), r.output.end(), '\\', '/');
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    for (const std::string& part : c.says) EXPECT_TRUE(contains(r.output, part)) << part << "\nin:\n" << r.output;
    if (c.one_line) {
      // Exactly one newline: one line that ends with a newline, with nothing after it.
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    EXPECT_EQ(names_in(launcher_dir), files_before) << "no log, no settings, no rename";
    EXPECT_EQ(read_text_file(launcher_dir + "/launcher.json"), settings_before);
    EXPECT_TRUE(tree(game).empty());
  }
  // Checked after all rows have run, so none of them contacted the server.
  EXPECT_TRUE(settled_log().empty()) << "no request reached the channel's server";
  EXPECT_FALSE(fs::exists(tmp / "xdg"));
}

// The same unknown option that a plain run refuses with exit code 2 is only logged and ignored
// after --after-update, and the install still completes.
TEST_F(LauncherTest, TheRestartAfterASelfUpdateKeepsTheOldCommandLine) {
  // A launcher from before an option was dropped restarts its successor with its own arguments.
  program_result r = run({"--headless", "--retired-option", "--after-update"});
  EXPECT_EQ(r.exit_code, 0) << LAUNCHER_CONTEXT(r);
  EXPECT_EQ(tree(game), tree(source));
  EXPECT_TRUE(contains(log(), "command line: --retired-option ignored")) << log();
}
