// Snapshot mode end to end: the real launcher program renders its eleven pictures without a
// display, and says so in its log and exit code.
#include <filesystem>

#include "support/program.h"
#include "ui/preview.h"
#include "ui/snapshot_probe.h"
#include "ui/ui_fixture.h"

namespace fs = std::filesystem;

namespace {

// PNG width and height; both stay 0 when the file is missing or is not a PNG.
struct png_size {
  int width = 0, height = 0;
};

// Width and height from a PNG file's header; zeros when it is none.
png_size read_png_size(const std::string& path) {
  std::string bytes = read_text_file(path);
  png_size size;
  // A PNG starts with a byte and then "PNG", and its first chunk type, IHDR, sits at byte 12.
  // Fewer than 24 bytes cannot hold both sizes, so zeros are returned and the size checks fail.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(12, 4, "IHDR") != 0) return size;
  // PNG stores integers big-endian; width is at byte 16 and height at byte 20.
  auto be32 = [&](size_t at) {
    return (int)((uint8_t)bytes[at] << 24 | (uint8_t)bytes[at + 1] << 16 | (uint8_t)bytes[at + 2] << 8 |
                 (uint8_t)bytes[at + 3]);
  };
  size.width = be32(16);
  size.height = be32(20);
  return size;
}

// Indexes 9 and 10 are the two install dialogs, sized 640x474; the other nine are 960x600. The
// index is not the number in the file name: 11_menu_cai_dat is at index 8.
const char* const snapshot_files[] = {
    "1_dang_kiem_tra", "2_dang_tai",      "3_dang_cai",       "4_san_sang",        "5_bao_tri",
    "6_game_dang_chay", "7_loi",          "8_chua_cai",       "11_menu_cai_dat",   "9_hop_cai_dat_moi",
    "10_hop_cai_dat_co_san",
};

// Each test copies the built launcher into its own temporary launcher folder. log() and count()
// read launcher-preview.log from that folder after a run.
class SnapshotTest : public ::testing::Test {
 protected:
  temp_dir tmp;
  std::string exe;

  void SetUp() override {
    std::string built = built_program("KALDRO_LAUNCHER_BIN", launcher_build_name);
    ASSERT_TRUE(fs::exists(built)) << built << " is not built";
    fs::create_directories(tmp / "launcher");
    exe = tmp / ("launcher/" + std::string(launcher_copy_name));
    fs::copy_file(built, exe);
  }
  std::string log() const { return read_text_file(tmp / "launcher/launcher-preview.log"); }
  // Searching again from at + 1 also counts matches that overlap.
  size_t count(const std::string& text) const {
    std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
  }
};

}  // namespace

TEST_F(SnapshotTest, WritesTheElevenPicturesWithoutADisplay) {
  // Empty DISPLAY and WAYLAND_DISPLAY leave the program no display to open. It must still exit 0
  // and print nothing.
  program_result r = run_program({exe, "--snapshot=" + (tmp / "shots")}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_EQ(r.exit_code, 0) << r.output << log();
  EXPECT_EQ(r.output, "") << "a snapshot run prints nothing";
  for (int i = 0; i < 11; i++) {
    std::string path = tmp / ("shots/" + std::string(snapshot_files[i]) + ".png");
    png_size size = read_png_size(path);
    bool dialog = i >= 9;
    EXPECT_EQ(size.width, dialog ? 640 : 960) << path;
    EXPECT_EQ(size.height, dialog ? 474 : 600) << path;
    // Each picture gets exactly one "ok" line naming its full path.
    EXPECT_EQ(count("snapshot " + path + ": ok"), 1u) << log();
  }
  EXPECT_EQ(count("SNAPSHOT_OK"), 1u) << log();
  // Snapshot mode also implies preview, which is logged once.
  EXPECT_EQ(count(" [preview]"), 1u) << "snapshots imply preview";
  EXPECT_EQ(count("skin: interface font "), 1u) << log();
  expect_text_in_every_area(tmp / "shots", "this machine's fonts");
  // With no skin folder every start-up asset comes from the program itself.
  for (const char* line : {"skin: bg.png 960x600 (built-in)", "skin: logo.png 234x78 (built-in)",
                           "skin: font font_title.ttf (built-in)", "skin: cursor_normal.cur loaded (built-in)",
                           "skin: cursor_press.cur loaded (built-in)", "skin: click.wav 2300 bytes (built-in)"}) {
    EXPECT_EQ(count(line), 1u) << line << "\n" << log();
  }
}

// A plain file stands where the shots folder's parent should be. All 11 pictures fail, the summary
// counts 11, the exit code is 1, and no folder gets created.
TEST_F(SnapshotTest, UnwritableFolderFailsEveryPictureAndTheExitCode) {
  write_text_file(tmp / "file", "a file where the folder should be\n");
  program_result r = run_program({exe, "--snapshot=" + (tmp / "file/shots")}, {});
  EXPECT_EQ(r.exit_code, 1) << r.output << log();
  EXPECT_EQ(count(": FAILED"), 11u) << log();
  EXPECT_EQ(count("SNAPSHOT_FAIL (11)"), 1u) << log();
  EXPECT_FALSE(fs::exists(tmp / "file/shots"));
}
