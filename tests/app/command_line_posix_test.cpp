// Without a launcher.json beside it, --help names the settings and the log in $XDG_DATA_HOME and
// still makes nothing there.
#include <filesystem>

#include "app/launcher_fixture.h"

namespace fs = std::filesystem;

TEST_F(LauncherTest, HelpNamesTheUsersDataFolderWithoutMakingIt) {
  fs::remove(launcher_dir + "/launcher.json");
  program_result r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("\nLog:      " + tmp / "xdg/KALDRO/launcher.log\n"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(tmp / "xdg"));
  EXPECT_FALSE(fs::exists(launcher_dir + "/launcher.log"));
}
