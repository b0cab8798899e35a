// The skin: where each asset comes from, what is logged, and the fallbacks when a file is bad.
#include "ui/skin.h"

#include <filesystem>

#include "support/log_capture.h"
#include "ui/draw.h"
#include "ui/ui_fixture.h"

namespace {

// A cursor file: one 32 x 32 entry with hot spot (2, 2) and a 32-bit image with its mask.
std::string cursor_file(uint16_t type = 2) {
  // Image part is a 40-byte bitmap header, then 32 x 32 pixels of 4 bytes, then the 1-bit mask of
  // 4 bytes per row: 40 + 4096 + 128 = 4264 bytes.
  std::string image(40 + 32 * 32 * 4 + 32 * 4, '\0');
  uint8_t* h = (uint8_t*)image.data();
  h[0] = 40;
  h[4] = 32;
  // Bitmap header fields: header size 40, width 32, height 64, one plane, 32 bits per pixel.
  h[8] = 64;  // the height counts the mask too
  h[12] = 1;
  h[14] = 32;
  // Sets the fourth byte of every colour pixel to 0xFF, so the image is opaque rather than all
  // transparent.
  for (size_t i = 40; i < 40 + 32 * 32 * 4; i += 4) image[i + 3] = (char)0xFF;
  std::string file(22, '\0');
  uint8_t* d = (uint8_t*)file.data();
  // Directory header: the reserved word stays 0, the type is 2 for a cursor (the default) or 1 for
  // an icon, and the count at byte 4 is one entry.
  d[2] = (uint8_t)type;
  d[4] = 1;
  d[6] = 32;
  d[7] = 32;
  d[10] = 2;  // hot spot x
  d[12] = 2;  // hot spot y
  uint32_t size = (uint32_t)image.size();
  // The entry's image size, 4264, goes in bytes 14 to 17.
  memcpy(d + 14, &size, 4);
  // The image starts at byte 22: the 6-byte header plus one 16-byte entry. So a good file is 4286
  // bytes long.
  d[18] = 22;
  return file + image;
}

}  // namespace

// A 12x8 PNG in the skin folder wins over the built-in bg image, and the log line gives its size
// and source.
TEST_F(SkinTest, SkinFolderOverridesTheBuiltInImageAndSaysSo) {
  write_solid_png(skin_file("bg.png"), 12, 8, 0xFF808080);
  log_capture log;
  bitmap* bg = get_image("bg");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bitmap_width(bg), 12);
  EXPECT_TRUE(log.contains("skin: bg.png 12x8 (skin folder)")) << log.joined();
}

// A directory named logo.png exists but cannot be read as a file. get_image then takes the
// built-in 234x78 logo and logs that source.
TEST_F(SkinTest, UnreadableSkinFileFallsBackToTheBuiltInOne) {
  // A folder where the file should be: it exists but does not read.
  std::filesystem::create_directories(skin_file("logo.png"));
  log_capture log;
  bitmap* logo = get_image("logo");
  ASSERT_NE(logo, nullptr) << log.joined();
  EXPECT_EQ(bitmap_width(logo), 234);
  EXPECT_EQ(bitmap_height(logo), 78);
  EXPECT_TRUE(log.contains("skin: logo.png 234x78 (built-in)")) << log.joined();
}

// A bad file is remembered: the second get_image neither reads it again nor logs again.
// unload_images forgets the failure, so the third call reads and logs once more.
TEST_F(SkinTest, TextSavedAsPngIsLoggedOnceAndNotRetriedUntilAReload) {
  write_text_file(skin_file("logo.png"), "not a picture\n");
  log_capture log;
  EXPECT_EQ(get_image("logo"), nullptr);
  EXPECT_EQ(get_image("logo"), nullptr);
  EXPECT_EQ(log.count("skin: cannot read logo.png (skin folder; must be a PNG)"), 1u) << log.joined();
  unload_images();
  EXPECT_EQ(get_image("logo"), nullptr);
  // The shorter text matches both failure lines, the one before the reload and the one after,
  // hence 2.
  EXPECT_EQ(log.count("skin: cannot read logo.png"), 2u);
}

// A name with no skin file and no built-in image gives nullptr and leaves no trace in the log.
TEST_F(SkinTest, NameThatNoSourceHasIsSilent) {
  log_capture log;
  EXPECT_EQ(get_image("news_panel"), nullptr);
  EXPECT_FALSE(log.contains("news_panel")) << log.joined();
}

// Only play_hover exists for play, so play's normal and pressed states stay empty. The fallback
// goes from a missing state to the normal image only, never to another state. home has only a
// normal image, and every home state gets it.
TEST_F(SkinTest, ButtonStatesFallBackToTheNormalImageOnly) {
  write_solid_png(skin_file("play_hover.png"), 270, 64, 0xFF00FF00);
  write_solid_png(skin_file("home_normal.png"), 110, 28, 0xFF0000FF);
  struct row {
    const char* name;
    button_state state;
    bool has_image;
  } rows[] = {
      {"play", state_hover, true},   {"play", state_normal, false}, {"play", state_pressed, false},
      {"home", state_normal, true},  {"home", state_pressed, true}, {"home", state_disabled, true},
      {"fanpage", state_hover, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(button_image(r.name, r.state) != nullptr, r.has_image) << r.name << " state " << r.state;
  }
}

// A missing font_ui.ttf returns no family and leaves the buffer empty. It logs nothing, and
// ui_family stays the system family.
TEST_F(SkinTest, AbsentUiFontLogsNothingAndUsesTheSystemFamily) {
  log_capture log;
  byte_buf bytes = {};
  EXPECT_EQ(load_skin_font("font_ui.ttf", &bytes), nullptr);
  EXPECT_EQ(bytes.len, 0u);
  EXPECT_TRUE(log.lines().empty()) << log.joined();
  EXPECT_EQ(skin.ui_family, skin.ui_system);
}

// With no skin folder, load_cursors logs the two built-in cursors and the built-in click sound.
// The two cursor handles must differ.
TEST_F(SkinTest, BuiltInSkinLoadsEveryStartUpAsset) {
  log_capture log;
  load_cursors();
  EXPECT_TRUE(log.contains("skin: cursor_normal.cur loaded (built-in)")) << log.joined();
  EXPECT_TRUE(log.contains("skin: cursor_press.cur loaded (built-in)")) << log.joined();
  EXPECT_TRUE(log.contains("skin: click.wav 2300 bytes (built-in)")) << log.joined();
  ASSERT_NE(skin.cursor_normal, nullptr);
  EXPECT_NE(skin.cursor_press, skin.cursor_normal);
  byte_buf bytes = {};
  font_family* title = load_skin_font("font_title.ttf", &bytes);
  EXPECT_NE(title, nullptr);
  EXPECT_TRUE(log.contains("skin: font font_title.ttf (built-in)")) << log.joined();
  family_free(title);
  buf_free(&bytes);
}

// Each malformed cursor_normal.cur is refused with a log line, and then both cursors are cleared.
// The second case stops one byte short of the 22-byte directory. The third keeps 200 bytes, far
// fewer than the 4264 the entry claims.
TEST_F(SkinTest, BadCursorFilesAreRejectedAndSystemCursorsUsed) {
  struct row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"an icon file (type 1)", cursor_file(1)},
      {"cut short", cursor_file().substr(0, 21)},
      {"image past the end", cursor_file().substr(0, 200)},
  };
  for (const row& r : rows) {
    write_text_file(skin_file("cursor_normal.cur"), r.bytes);
    log_capture log;
    load_cursors();
    EXPECT_TRUE(log.contains("skin: cursor_normal.cur cannot load (skin folder)")) << r.what << "\n" << log.joined();
    EXPECT_EQ(skin.cursor_normal, nullptr) << r.what;
    EXPECT_EQ(skin.cursor_press, nullptr) << r.what << ": without a normal cursor the press one goes too";
  }
  // A well-formed file in the skin folder loads.
  write_text_file(skin_file("cursor_normal.cur"), cursor_file());
  load_cursors();
  EXPECT_NE(skin.cursor_normal, nullptr);
  // skin is shared by every test, so removing the file and reloading restores the built-in cursors
  // for later tests.
  std::filesystem::remove(skin_file("cursor_normal.cur"));
  load_cursors();  // back to the built-in pair for the other tests
}

TEST(CursorFile, ChecksOfTheDirectory) {
  std::string good = cursor_file();
  // Returns a copy of the good file with value written little-endian over width bytes at offset
  // at.
  auto patched = [&](size_t at, uint32_t value, size_t width) {
    std::string s = good;
    for (size_t i = 0; i < width; i++) s[at + i] = (char)(value >> (8 * i));
    return s;
  };
  struct row {
    const char* what;
    std::string bytes;
    bool accepted;
  } rows[] = {
      {"a cursor", good, true},
      {"reserved word not 0", patched(0, 1, 2), false},
      {"an icon", patched(2, 1, 2), false},
      {"no image", patched(4, 0, 2), false},
      {"image smaller than a header", patched(14, 39, 4), false},
      {"image one byte past the end", patched(14, (uint32_t)good.size() - 22 + 1, 4), false},
      {"offset past the end", patched(18, (uint32_t)good.size() + 1, 4), false},
      {"offset and size that wrap around", patched(18, 0xFFFFFFF0u, 4), false},
      {"21 bytes", good.substr(0, 21), false},
  };
  // An accepted file yields 4 bytes of hot spot plus the 4264-byte image. In the bad cases, the
  // size 4265 overruns the data by one byte. The offset 0xFFFFFFF0 plus 4264 overflows 32 bits to
  // a small number, which must still be refused.
  for (const row& r : rows) {
    byte_buf out = {};
    bool accepted = cursor_image_from_file((const uint8_t*)r.bytes.data(), r.bytes.size(), &out);
    EXPECT_EQ(accepted, r.accepted) << r.what;
    if (accepted) {
      EXPECT_EQ(out.len, 4 + good.size() - 22);
      // The hot spot x and y come out as two 16-bit values before the image, so y is at byte 2.
      EXPECT_EQ(out.data[0], 2);  // the hot spot leads
      EXPECT_EQ(out.data[2], 2);
    }
    buf_free(&out);
  }
}
