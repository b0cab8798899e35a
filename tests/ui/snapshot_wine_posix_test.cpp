// The Windows launcher's snapshots in a Wine prefix as a new player's is under Wine, Proton or
// Lutris: no Segoe UI, no Tahoma copied in, no font replacements (scripts/wine-run.sh keeps such a
// prefix, wineprefix-bare, beside the usual one). Every text of the dialog and the news panel is
// drawn all the same, in the built-in face. Runs when KALDRO_WIN_LAUNCHER names the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/program.h"
#include "support/temp_dir.h"
#include "ui/snapshot_probe.h"
#include "ui/window_driver.h"

namespace fs = std::filesystem;

TEST(SnapshotUnderBareWine, EveryTextIsDrawnInTheBuiltInFace) {
  const char* win = getenv("KALDRO_WIN_LAUNCHER");
  if (!win || !*win) GTEST_SKIP() << "KALDRO_WIN_LAUNCHER does not name a Windows launcher";
  if (!fs::exists(win)) GTEST_SKIP() << win << " is not built";
  temp_dir tmp;
  fs::create_directories(tmp / "launcher");
  std::string exe = tmp / "launcher/KALDRO_Test.exe";
  fs::copy_file(win, exe);
  std::string shots = tmp / "shots";
  program_result r = run_program(
      {"/bin/bash", source_folder() + "/scripts/wine-run.sh", exe, "--snapshot=Z:" + shots},
      {"KALDRO_WINE_BARE=1", "WINEPREFIX=" + wine_build_prefix(win, "wineprefix-bare"), "DISPLAY="}, 600);
  std::string log = read_text_file(tmp / "launcher/launcher-preview.log");
  ASSERT_EQ(r.exit_code, 0) << r.output << log;
  EXPECT_NE(log.find("skin: interface font Noto Sans (built-in; no Segoe UI, "), std::string::npos) << log;
  expect_text_in_every_area(shots, "Wine without interface fonts");
}
