// The main picture: the texts it derives from the model, and its exact colours measured over a
// skin whose background is one grey, so every blend can be computed.
#include "ui/main_screen.h"

#include <vector>

#include "ui/dialog.h"
#include "ui/draw.h"
#include "ui/layout.h"
#include "ui/preview.h"
#include "ui/ui_fixture.h"

namespace {

// Every skin pixel underneath is this opaque grey, so each expected blend can be computed exactly.
const argb grey = 0xFF808080;

// The colour of a vertical gradient at the centre of a pixel row, in straight ARGB.
argb gradient_at(argb top, argb bottom, double y, double top_y, double height) {
  // Fraction of the way down the gradient: for the link button at row 550 with top 536 and height
  // 28, t = 0.5, an even mix of top and bottom.
  double t = (y - top_y) / height;
  auto channel = [&](int shift) {
    // Each channel, alpha included, mixes linearly and rounds to nearest by adding 0.5 before
    // truncation.
    return (argb)((top >> shift & 0xFF) * (1 - t) + (bottom >> shift & 0xFF) * t + 0.5);
  };
  return channel(24) << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

class MainScreenTest : public SkinTest {
 protected:
  bitmap* picture = nullptr;

  // Paints a solid grey background over the whole 960 by 600 window before loading the preview
  // data, so every probe blends against one known colour.
  void SetUp() override {
    SkinTest::SetUp();
    write_solid_png(skin_file("bg.png"), 960, 600, grey);
    win = {};
    load_preview_data();
  }
  void TearDown() override {
    bitmap_free(picture);
    win = {};
    // Clears the busy flag so a later test does not start with the worker reported busy.
    worker_busy.store(0);
    SkinTest::TearDown();
  }
  // Sets the sample screen and the hover, press and menu state, then draws the base picture into a
  // fresh 960 by 600 bitmap, freeing the last one.
  void draw(int sample, int32_t hovered = 0, int32_t pressed = 0, bool menu = false) {
    set_sample_screen(sample);
    win.hovered_id = hovered;
    win.pressed_id = pressed;
    win.menu_open = menu;
    bitmap_free(picture);
    picture = bitmap_create(960, 600);
    draw_base(picture);
  }
};

}  // namespace

// Sizes below 1 MiB show KB with no decimal, below 1 GiB MB with one, and above that GB with two;
// 1048575 bytes is 1023.999 KB and rounds to 1024 KB without switching to MB.
TEST(ProgressText, SizesPickTheirOwnUnits) {
  struct row {
    uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0 KB"},
      {204800, "200 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {3758096384, "3.50 GB"},
  };
  for (const row& r : rows) EXPECT_EQ(format_size(r.bytes), r.text) << r.bytes;
}

TEST(ProgressText, LineUnderTheBar) {
  screen_copy s = {};
  s.screen = screen_checking;
  EXPECT_EQ(progress_text(s), "");
  s.busy = true;
  EXPECT_EQ(progress_text(s), "Đang xử lý…");

  s.screen = screen_downloading;
  s.done_bytes = 204800;
  s.total_bytes = 1572864;
  EXPECT_EQ(progress_text(s), "200 KB / 1.5 MB") << "no speed measured yet";
  s.done_bytes = 214748364;
  s.total_bytes = 536870912;
  s.speed = 19293798.4;
  // Worked: 214748364 bytes is 204.8 MB, 19293798.4 B/s is 18.4 MB/s, and the 322122548 bytes left
  // take 16.7 s, shown as 17.
  EXPECT_EQ(progress_text(s), "204.8 MB / 512.0 MB  ·  18.4 MB/s  ·  còn 17 giây");
  s.done_bytes = s.total_bytes + 1;
  // One byte past the total is shown as the total with zero seconds left, not as a huge unsigned
  // remainder.
  EXPECT_EQ(progress_text(s), "512.0 MB / 512.0 MB  ·  18.4 MB/s  ·  còn 0 giây") << "no wrapped count of bytes left";
  s.screen = screen_installing;
  s.done_bytes = 3758096384;
  s.total_bytes = 3758096384;
  EXPECT_EQ(progress_text(s), "3.50 GB / 3.50 GB") << "speed only while downloading";
}

TEST(ActionButton, LabelAndActivityByScreen) {
  struct row {
    screen_state screen;
    bool busy;
    const char* label;
    bool active;
  } rows[] = {
      {screen_checking, true, "ĐANG CẬP NHẬT", false},  {screen_checking, false, "BẮT ĐẦU", false},
      {screen_downloading, true, "ĐANG CẬP NHẬT", false}, {screen_installing, true, "ĐANG CẬP NHẬT", false},
      {screen_ready, true, "BẮT ĐẦU", true},             {screen_maintenance, false, "BẢO TRÌ", false},
      {screen_game_running, false, "THỬ LẠI", true},     {screen_error, false, "THỬ LẠI", true},
      {screen_not_installed, false, "CÀI ĐẶT", true},
  };
  // The label depends on screen and busy, the activity on the screen alone.
  for (const row& r : rows) {
    EXPECT_STREQ(action_label(r.screen, r.busy), r.label) << r.screen;
    EXPECT_EQ(action_active(r.screen), r.active) << r.screen;
  }
}

TEST_F(MainScreenTest, ExactColoursAwayFromText) {
  const argb news_panel = blend_over(0xD81C1208, grey);
  // Pixel row 550 is the middle of the 28-row link button starting at 536.
  const argb link_normal = gradient_at(0xFF2A1C0C, 0xFF1E1408, 550, 536, 28);
  const argb link_lit = gradient_at(0xFF4A3418, 0xFF3A2812, 550, 536, 28);
  // Action button colours are semi-transparent, so the gradient at its middle row, 532 of 500 to
  // 564, is blended over the grey.
  auto action = [](argb top, argb bottom) { return blend_over(gradient_at(top, bottom, 532, 500, 64), grey); };
  struct probe {
    const char* what;
    int sample;
    int32_t hovered, pressed;
    bool menu;
    int x, y;
    argb expected;
  } probes[] = {
      {"progress track", 0, 0, 0, false, 400, 507, 0xFF1A1006},
      {"progress fill", 1, 0, 0, false, 100, 507, gradient_at(0xFFD23A22, 0xFF8F1E11, 507, 500, 14)},
      {"track past the fill", 1, 0, 0, false, 400, 507, 0xFF1A1006},
      {"background", 3, 0, 0, false, 300, 300, grey},
      {"news panel", 3, 0, 0, false, 585, 250, news_panel},
      {"link button", 3, 0, 0, false, 45, 550, link_normal},
      {"hovered link button", 3, hit_home, 0, false, 45, 550, link_lit},
      {"pressed link button", 3, hit_topup, hit_topup, false, 525, 550, link_lit},
      {"action button", 3, 0, 0, false, 665, 532, action(0xEB8F1E11, 0xF24A0D0A)},
      {"hovered action button", 3, hit_play, 0, false, 665, 532, action(0xF2AA2816, 0xF25F120C)},
      {"pressed action button", 3, hit_play, hit_play, false, 665, 532, action(0xF26E160C, 0xF2380907)},
      {"disabled action button", 0, hit_play, hit_play, false, 665, 532, action(0xE04E3430, 0xE02C1A18)},
      {"maintenance: disabled", 4, hit_play, 0, false, 665, 532, action(0xE04E3430, 0xE02C1A18)},
      {"hovered menu item", 3, hit_menu_recheck, 0, true, 650, 60, blend_over(0x26E8C66A, 0xFF1C1208)},
      {"other menu item", 3, hit_menu_recheck, 0, true, 650, 100, 0xFF1C1208},
      {"repair while busy: never lit", 0, hit_menu_repair, 0, true, 650, 100, 0xFF1C1208},
      {"repair when idle", 3, hit_menu_repair, 0, true, 650, 100, blend_over(0x26E8C66A, 0xFF1C1208)},
  };
  // Each probe redraws from scratch and allows 3 per channel of difference for rounding in the
  // blends.
  for (const probe& p : probes) {
    draw(p.sample, p.hovered, p.pressed, p.menu);
    EXPECT_TRUE(colour_near(straight_pixel_at(picture, p.x, p.y), p.expected, 3)) << p.what;
  }
}

// The bar starts at x = 40 and is 590 wide, so the fill covers columns 40 to 275; squeezing the
// image into 236 px would show source column 375, blue, at 150.
TEST_F(MainScreenTest, ProgressFillImageIsRevealedNotSqueezed) {
  // Left 200 columns red, the rest blue: the download sample shows 40 % of the bar (236 px).
  write_png(skin_file("progress_fill.png"), 590, 14, [](int x, int) { return x < 200 ? 0xFFFF0000u : 0xFF0000FFu; });
  draw(1);
  EXPECT_TRUE(colour_near(straight_pixel_at(picture, 40 + 150, 507), 0xFFFF0000, 1)) << "squeezed, this would be blue";
  EXPECT_TRUE(colour_near(straight_pixel_at(picture, 40 + 230, 507), 0xFF0000FF, 1));
  // Column 240 lies past the 236 done pixels and shows the track colour.
  EXPECT_TRUE(colour_near(straight_pixel_at(picture, 40 + 240, 507), 0xFF1A1006, 1)) << "nothing past the done part";
}

TEST_F(MainScreenTest, DialogColoursAwayFromText) {
  // The dialog background runs from y = 0 over 474 rows.
  auto dialog_bg = [](int y) { return gradient_at(0xFF3A2612, 0xFF1A1208, y, 0, 474); };
  dialog_reset();
  dialog.sample_paths[0] = "D:\\KALDRO";
  dialog.choice_new = false;
  dialog.hovered = dialog_hit_ok;
  bitmap_free(picture);
  picture = bitmap_create(dialog_width, dialog_height);
  paint_install_dialog(picture);
  EXPECT_TRUE(colour_near(straight_pixel_at(picture, 48, 166), 0xFF140C04, 1)) << "path field";
  EXPECT_TRUE(colour_near(straight_pixel_at(picture, 48, 300), 0xFF140C04, 1)) << "path field of the selected card";
  // The hovered OK button spans rows 406 to 448 and is blended over the dialog background of the
  // same row.
  EXPECT_TRUE(colour_near(straight_pixel_at(picture, 356, 427),
                          blend_over(gradient_at(0xF2AA2816, 0xF25F120C, 427, 406, 42), dialog_bg(427)), 3))
      << "hovered OK button";
  EXPECT_TRUE(colour_near(straight_pixel_at(picture, 20, 440), dialog_bg(440), 3)) << "background";
}

// Tags are laid left to right from x = 596, each its label width plus 16, with 8 between; the
// first tag that does not fit ends the row's tags.
TEST_F(MainScreenTest, NewsRowTagsThatDoNotFitEndTheTags) {
  screen_copy::news_row row;
  row.title = "Tiêu đề";
  const std::string long_tag(120, 'W');
  struct c {
    const char* what;
    std::vector<std::string> tags;
    std::string date;
    int drawn;
  } cases[] = {
      {"all fit", {"Sự kiện", "Tin tức"}, "", 2},
      {"a tag too wide ends the row's tags, though the next would fit", {"Sự kiện", long_tag, "Tin tức"}, "", 1},
      {"the first too wide: none", {long_tag, "Tin tức"}, "21/10", 0},
  };
  for (const c& k : cases) {
    row.tag_count = (int32_t)k.tags.size();
    for (size_t i = 0; i < k.tags.size(); i++) row.tags[i] = k.tags[i];
    row.date = k.date;
    news_row_layout layout = layout_news_row(row);
    EXPECT_EQ(layout.tags_drawn, k.drawn) << k.what;
    float end = 596;
    for (int i = 0; i < layout.tags_drawn; i++) {
      EXPECT_FLOAT_EQ(layout.tag_x[i], end) << k.what;
      EXPECT_FLOAT_EQ(layout.tag_width[i], measure_label(k.tags[i].c_str()) + 16) << k.what;
      end += layout.tag_width[i] + 8;
    }
    // The title begins where the 8-pixel gap after the last drawn tag ends, or at 596 when none is
    // drawn.
    EXPECT_FLOAT_EQ(layout.title_left, end) << k.what << ": the title starts after the last tag drawn";
    // The title ends at 904, or before the date's width plus an 8-pixel gap when a date is shown.
    float right = k.date.empty() ? 904 : 904 - (measure_label(k.date.c_str()) + 8);
    EXPECT_FLOAT_EQ(layout.title_right, right) << k.what;
  }
}
