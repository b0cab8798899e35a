// Linux specifics of the launch: released files carry no run bit, the chosen executable gets one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/launch.h"
#include "app/launch_recorder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

TEST(LaunchPosix, MakesTheExecutableRunnableAndSplitsArgumentsOnBlanks) {
  temp_dir tmp;
  launch_recorder client(tmp / "Bin64/recorder", tmp / "record.txt");
  struct stat st;
  ASSERT_EQ(stat((tmp / "Bin64/recorder").c_str(), &st), 0);
  ASSERT_FALSE(st.st_mode & S_IXUSR);
  // The arguments begin with a tab and blank, hold a double blank and a quoted "b c", and end with
  // a tab.
  launch_choice choice = {tmp.path.c_str(), nullptr, "recorder", nullptr, "\t a  \"b c\"\t", nullptr, false};
  launch_command c = {};
  launch_command_build(&choice, &c);
  child_process child = 0;
  unsigned long error = 0;
  ASSERT_TRUE(start_game(&c, &child, &error)) << error;
  EXPECT_EQ(wait_child(child), 0);
  launch_command_free(&c);
  ASSERT_EQ(stat((tmp / "Bin64/recorder").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  launch_record r;
  ASSERT_TRUE(client.wait(&r));
  // Blanks and tabs split the arguments and empty pieces vanish, but each quote stays inside its
  // word.
  EXPECT_EQ(r.args, (std::vector<std::string>{"a", "\"b", "c\""})) << "blanks split, quotes are not special";
}
