// Fonts and text of the drawing surface: where the ink lands, not how the glyphs look.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/file.h"
#include "ui/surface.h"
#include "ui/surface_fixture.h"

namespace {

// A system family on both platforms: Wine ships Tahoma; fontconfig substitutes any name.
font_family* system_family() {
  // Tries the first name and asks for the second only when the first lookup returns null.
  font_family* f = family_by_name("Tahoma");
  return f ? f : family_by_name("Segoe UI");
}

// Each test gets its own family and a regular font of size 16, made in SetUp and freed in TearDown
// in the reverse order.
struct text_drawing : ::testing::Test {
  font_family* family = nullptr;
  font* regular = nullptr;

  void SetUp() override {
    family = system_family();
    ASSERT_NE(family, nullptr);
    regular = font_create(family, 16, style_regular);
    ASSERT_NE(regular, nullptr);
  }
  void TearDown() override {
    font_free(regular);
    family_free(family);
  }

  // Every drawing goes into a fresh 240 by 100 bitmap in opaque white, so the boxes used by the
  // tests fit inside it and earlier drawings never show through.
  bitmap_ptr draw(const char* text, int x, int y, int width, int height, text_align align = align_near) {
    bitmap_ptr b = make_bitmap(240, 100);
    draw_on(b.get(), gfx_paint,
            [&](gfx* g) { gfx_draw_text(g, text, x, y, width, height, regular, 0xFFFFFFFF, align); });
    return b;
  }
  // Uses the same 2000 and 100 arguments as the bold measure below, so those widths can be
  // compared.
  float width_of(const char* text) { return text_width(text, regular, 2000, 100); }
};

// Long enough to need several lines in the 100 and 120 pixel wide boxes it is given.
const char* const long_text = "one two three four five six seven eight nine ten eleven twelve thirteen";

}  // namespace

TEST_F(text_drawing, ink_stays_inside_the_layout_rectangle) {
  SKIP_UNDER_WINE("text not clipped to its box");
  struct {
    const char* text;
    int x, y, width, height;
  } const cases[] = {
      {"Hello", 20, 20, 200, 40},
      {long_text, 10, 10, 100, 40},                      // wraps, then runs out of height
      {"A\nB\nC\nD\nE\nF", 40, 30, 100, 30},             // more lines than fit
      {"Kaldrovanthorisminumetrical", 50, 50, 40, 20},   // one word wider than the box
      {"Chưa có tin. Bảng Tin · CÀI ĐẶT", 10, 60, 220, 24},
  };
  for (const auto& c : cases) {
    bitmap_ptr b = draw(c.text, c.x, c.y, c.width, c.height);
    // Checking for ink first keeps a blank bitmap from passing the outside check.
    EXPECT_GT(find_ink(b.get()).count, 0) << c.text;
    // Any pixel outside counts, so wrapped lines, extra lines and the over-wide word must all be
    // cut at the box edges.
    EXPECT_EQ(ink_outside(b.get(), c.x, c.y, c.width, c.height), 0) << c.text;
  }
}

TEST_F(text_drawing, nothing_is_drawn_for_no_text_or_no_room) {
  EXPECT_EQ(find_ink(draw("", 20, 20, 200, 40).get()).count, 0);
  // A zero width with real text must draw nothing, just like an empty text in a wide box.
  EXPECT_EQ(find_ink(draw("Hello", 20, 20, 0, 40).get()).count, 0);
}

// Rectangle 20, 20, 200, 40: its centre is at (120, 40).
TEST_F(text_drawing, alignment_places_the_text_and_centres_it_vertically) {
  // The ranges set where each alignment may put the ink: near starts by x = 28, far ends by 219
  // (the box ends at 20 + 200), and centre straddles 120.
  struct {
    text_align align;
    int min_left, max_left, min_right, max_right;
  } const cases[] = {
      {align_near, 20, 28, 40, 100},
      {align_centre, 80, 115, 125, 160},
      {align_far, 140, 200, 206, 219},
  };
  for (const auto& c : cases) {
    ink_box ink = find_ink(draw("Hello", 20, 20, 200, 40, c.align).get());
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.left, c.min_left) << "align " << c.align;
    EXPECT_LE(ink.left, c.max_left) << "align " << c.align;
    EXPECT_GE(ink.right, c.min_right) << "align " << c.align;
    EXPECT_LE(ink.right, c.max_right) << "align " << c.align;
    // Only centring is tied to the middle: 20 + 200 / 2 = 120, within 4 pixels.
    if (c.align == align_centre) {
      EXPECT_NEAR(ink.centre_x(), 120, 4);
    }
    // Every alignment centres vertically: 20 + 40 / 2 = 40.
    EXPECT_NEAR(ink.centre_y(), 40, 4) << "align " << c.align;
  }
}

TEST_F(text_drawing, long_texts_wrap_and_line_breaks_start_new_lines) {
  int one_line = find_ink(draw("one two", 10, 10, 220, 80).get()).height();
  ASSERT_GT(one_line, 0);
  ink_box wrapped = find_ink(draw(long_text, 10, 10, 120, 80).get());
  EXPECT_GT(wrapped.height(), one_line * 2) << "a long text in a narrow box takes several lines";
  // Drawn again for its width; the first drawing kept only the height.
  ink_box joined = find_ink(draw("one two", 10, 10, 220, 80).get());
  ink_box broken = find_ink(draw("one\ntwo", 10, 10, 220, 80).get());
  // With one_line 15, the bound is 15 * 3 / 2 = 22 in integer division, so a second line is
  // needed.
  EXPECT_GT(broken.height(), one_line * 3 / 2);
  // No line of the broken text holds both words, so its ink is narrower.
  EXPECT_LT(broken.right - broken.left, joined.right - joined.left);
}

// A row of capitals too long for a box lower than two lines ends in the ellipsis: low dots at the
// right.
TEST_F(text_drawing, text_that_does_not_fit_ends_in_an_ellipsis) {
  SKIP_UNDER_WINE("no line drawn that is taller than its box");
  bitmap_ptr b = draw("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", 10, 10, 100, 18);
  ink_box ink = find_ink(b.get());
  ASSERT_GT(ink.count, 0);
  // 10 + 100 - 1 = 109 is the last column of the box.
  EXPECT_LE(ink.right, 109);
  // Two capitals fit on one line, so their ink height is one line of capitals.
  int capitals = find_ink(draw("MM", 10, 10, 100, 18).get()).height();
  EXPECT_LE(ink.height(), capitals + 1) << "one line, not parts of several";
  // Starts at the bitmap's height; each of the two right-most ink columns lowers it to its topmost
  // pixel with alpha above 64.
  int top_of_right_end = 100;
  for (int x = ink.right - 1; x <= ink.right; x++) {
    for (int y = ink.top; y <= ink.bottom; y++) {
      // The break keeps the first hit, the topmost one in that column.
      if (alpha_of(pixel_at(b.get(), x, y)) > 64) {
        top_of_right_end = std::min(top_of_right_end, y);
        break;
      }
    }
  }
  // A stroke of an M would reach far above the bottom; only low dots keep the top within 3 rows of
  // it.
  EXPECT_GE(top_of_right_end, ink.bottom - 3) << "the last columns hold more than the dots on the baseline";
}

TEST_F(text_drawing, text_width_grows_with_the_text) {
  EXPECT_LT(width_of(""), 0.5f);
  float one = width_of("n"), two = width_of("nn"), four = width_of("nnnn");
  EXPECT_GT(one, 3);
  EXPECT_GT(two, one);
  // Each letter adds the same width, whatever padding the measure adds once.
  EXPECT_NEAR(four - two, 2 * (two - one), 2);
  EXPECT_GT(width_of("Hello world"), width_of("Hello"));
}

TEST_F(text_drawing, system_families_have_a_wider_bold) {
  font* bold = font_create(family, 16, style_bold);
  ASSERT_NE(bold, nullptr);
  EXPECT_GT(text_width("Bold Heading", bold, 2000, 100), width_of("Bold Heading"));
  font_free(bold);
  EXPECT_EQ(font_create(family, 0, style_regular), nullptr);
}

TEST(surface_fonts, private_family_from_font_bytes) {
  // On Windows under Wine the Linux root is drive Z:.
  byte_buf bytes{};
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "Z:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    // The skip below relies on bytes.data staying null when both reads fail.
    if (read_whole_file(path, &bytes)) break;
  }
  if (!bytes.data) GTEST_SKIP() << "DejaVuSans.ttf not found (install fonts-dejavu-core)";
  font_family* family = family_from_memory(bytes.data, bytes.len);
  ASSERT_NE(family, nullptr);
  font* regular = font_create(family, 20, style_regular);
  ASSERT_NE(regular, nullptr);
  // At size 20, six letters must measure more than 20.
  EXPECT_GT(text_width("Kaldro", regular, 2000, 100), 20);
  bitmap_ptr b = make_bitmap(200, 60);
  draw_on(b.get(), gfx_paint,
          [&](gfx* g) { gfx_draw_text(g, "Kaldro", 10, 10, 180, 40, regular, 0xFFFFFFFF, align_centre); });
  EXPECT_GT(find_ink(b.get()).count, 20);
  // The centred text must stay inside the 180 by 40 box at (10, 10).
  EXPECT_EQ(ink_outside(b.get(), 10, 10, 180, 40), 0);
  // The file holds the regular face only: no bold is made up for a private family (Wine lends the
  // system's bold instead).
  if (!running_under_wine()) {
    EXPECT_EQ(font_create(family, 20, style_bold), nullptr);
  }
  font_free(regular);
  family_free(family);
  // The bytes are freed last, after the family made from them.
  buf_free(&bytes);
}

TEST(surface_fonts, bytes_that_hold_no_font_give_no_family) {
  // The fixed seed gives the same 4096 noise bytes on every run.
  std::vector<uint8_t> noise(4096);
  uint32_t state = 12345;
  for (uint8_t& byte : noise) {
    state = state * 1103515245u + 12345u;
    // Each byte takes bits 16 to 23 of the state.
    byte = (uint8_t)(state >> 16);
  }
  // A TrueType header with nothing behind it.
  const std::vector<uint8_t> header_only = {0x00, 0x01, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x80, 0x00, 0x03, 0x00, 0x40};
  EXPECT_EQ(family_from_memory(noise.data(), noise.size()), nullptr);
  EXPECT_EQ(family_from_memory(header_only.data(), header_only.size()), nullptr);
  // A zero length with a valid pointer must also give no family.
  EXPECT_EQ(family_from_memory(noise.data(), 0), nullptr);
}
