// Shapes, images, clips and PNG files of the drawing surface, checked pixel by pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/file.h"
#include "support/temp_dir.h"
#include "ui/surface.h"
#include "ui/surface_fixture.h"

namespace {

// The tests that loop over these expect the same pixels from both grid conventions.
const gfx_mode both_modes[] = {gfx_paint, gfx_outline_mask};
const char* mode_name(gfx_mode m) { return m == gfx_paint ? "paint" : "outline mask"; }

::testing::AssertionResult pixel_near(uint32_t got, uint32_t want, int tolerance) {
  const int shifts[] = {24, 16, 8, 0};
  for (int s : shifts) {
    int d = (int)((got >> s) & 0xFF) - (int)((want >> s) & 0xFF);
    if (d > tolerance || d < -tolerance) {
      char text[64];
      snprintf(text, sizeof text, "pixel %08X, expected %08X", (unsigned)got, (unsigned)want);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// The same colour at the top and bottom of the gradient gives a flat fill.
gfx_fill solid(argb c) { return {c, c}; }

// Writes premultiplied pixels row by row.
void set_pixels(bitmap* b, const std::vector<uint32_t>& pixels) {
  uint32_t* p = bitmap_lock(b);
  for (size_t i = 0; i < pixels.size(); i++) p[i] = pixels[i];
  bitmap_unlock(b);
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  byte_buf b{};
  EXPECT_TRUE(read_whole_file(path.c_str(), &b)) << path;
  std::vector<uint8_t> bytes(b.data, b.data + b.len);
  buf_free(&b);
  return bytes;
}

bitmap_ptr decode(const std::vector<uint8_t>& bytes) {
  return bitmap_ptr(bitmap_decode_png(bytes.data(), bytes.size()), bitmap_free);
}

}  // namespace

// A zero or negative width or height gives nullptr. A valid bitmap starts with no ink.
TEST(surface, bitmap_create_refuses_empty_sizes_and_starts_transparent) {
  const int sizes[][2] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}};
  for (const auto& s : sizes) EXPECT_EQ(bitmap_create(s[0], s[1]), nullptr) << s[0] << "x" << s[1];
  bitmap_ptr b = make_bitmap(7, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bitmap_width(b.get()), 7);
  EXPECT_EQ(bitmap_height(b.get()), 3);
  EXPECT_EQ(find_ink(b.get()).count, 0);
}

// The interior stores colour times alpha. For example, 0x80FF0000 gives red 255 * 128 / 255 = 128,
// so 0x80800000 (±1 for rounding). Alpha 0 gives all zero.
TEST(surface, solid_fill_interior_is_the_premultiplied_colour) {
  struct {
    argb colour;
    uint32_t pixel;
    int tolerance;
  } const cases[] = {
      {0xFFFF0000, 0xFFFF0000, 0}, {0xFF123456, 0xFF123456, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 0},
      {0x80FF0000, 0x80800000, 1}, {0x40FFFFFF, 0x40404040, 1}, {0x00FF00FF, 0x00000000, 0},
  };
  for (gfx_mode mode : both_modes) {
    for (const auto& c : cases) {
      bitmap_ptr b = make_bitmap(20, 20);
      draw_on(b.get(), mode, [&](gfx* g) { gfx_fill_rect(g, 2, 2, 16, 16, solid(c.colour)); });
      EXPECT_TRUE(pixel_near(pixel_at(b.get(), 10, 10), c.pixel, c.tolerance))
          << mode_name(mode) << " colour " << std::hex << c.colour;
    }
  }
}

// In paint mode pixel i is centred on i, so a rectangle from 10 to 30 half-covers pixels 10 and
// 30; with the half-pixel offset pixel i spans i..i+1 and the same rectangle is pixels 10 to 29.
TEST(surface, rectangle_edges_follow_the_pixel_grid_of_each_mode) {
  SKIP_UNDER_WINE("no anti-aliasing");
  struct {
    gfx_mode mode;
    int x, y;
    int alpha;
    int tolerance;
  } const cases[] = {
      {gfx_paint, 15, 15, 255, 0},        {gfx_paint, 11, 15, 255, 0},        {gfx_paint, 29, 15, 255, 0},
      {gfx_paint, 10, 15, 128, 16},       {gfx_paint, 30, 15, 128, 16},       {gfx_paint, 15, 10, 128, 16},
      {gfx_paint, 15, 30, 128, 16},       {gfx_paint, 9, 15, 0, 0},           {gfx_paint, 31, 15, 0, 0},
      {gfx_paint, 15, 9, 0, 0},           {gfx_paint, 15, 31, 0, 0},          {gfx_outline_mask, 10, 15, 255, 0},
      {gfx_outline_mask, 29, 15, 255, 0}, {gfx_outline_mask, 15, 10, 255, 0}, {gfx_outline_mask, 15, 29, 255, 0},
      {gfx_outline_mask, 9, 15, 0, 0},    {gfx_outline_mask, 30, 15, 0, 0},   {gfx_outline_mask, 15, 30, 0, 0},
  };
  // Rectangle 10,10 to 30,30. In paint mode the edge pixels 10 and 30 are half covered (alpha
  // about 128), while 11 to 29 are full. In outline mask mode 10 to 29 are full and 30 is empty.
  for (const auto& c : cases) {
    bitmap_ptr b = make_bitmap(40, 40);
    draw_on(b.get(), c.mode, [](gfx* g) { gfx_fill_rect(g, 10, 10, 20, 20, solid(0xFFFFFFFF)); });
    EXPECT_NEAR(alpha_of(pixel_at(b.get(), c.x, c.y)), c.alpha, c.tolerance)
        << mode_name(c.mode) << " pixel " << c.x << "," << c.y;
  }
}

// A 1 px vertical line fills one column exactly where the mode's grid puts a pixel centre under it
// and splits over two columns where it runs along a pixel border.
TEST(surface, one_pixel_lines_land_on_the_column_of_each_mode) {
  SKIP_UNDER_WINE("no half-pixel offset");
  struct {
    gfx_mode mode;
    float x;
    int column;
    int alpha;
    int tolerance;
  } const cases[] = {
      {gfx_paint, 10, 10, 255, 0},          {gfx_paint, 10, 9, 0, 0},            {gfx_paint, 10, 11, 0, 0},
      {gfx_paint, 10.5f, 10, 128, 16},      {gfx_paint, 10.5f, 11, 128, 16},     {gfx_paint, 10.5f, 12, 0, 0},
      {gfx_outline_mask, 10.5f, 10, 255, 0}, {gfx_outline_mask, 10.5f, 9, 0, 0}, {gfx_outline_mask, 10.5f, 11, 0, 0},
      {gfx_outline_mask, 10, 9, 128, 16},   {gfx_outline_mask, 10, 10, 128, 16}, {gfx_outline_mask, 10, 11, 0, 0},
  };
  for (const auto& c : cases) {
    bitmap_ptr b = make_bitmap(30, 30);
    // The white line runs from y 2 to 28, and row 15 is sampled. In paint mode, x = 10 spans 9.5
    // to 10.5, which is exactly column 10, while x = 10.5 spans 10 to 11 and gives half to columns
    // 10 and 11. Outline mask mode shifts this by half a pixel.
    draw_on(b.get(), c.mode, [&](gfx* g) { gfx_line(g, c.x, 2, c.x, 28, 0xFFFFFFFF, 1); });
    EXPECT_NEAR(alpha_of(pixel_at(b.get(), c.column, 15)), c.alpha, c.tolerance)
        << mode_name(c.mode) << " line at " << c.x << ", column " << c.column;
  }
}

// The gradient spans the shape's own rectangle, wherever the shape is on the bitmap.
TEST(surface, gradient_runs_from_the_top_colour_to_the_bottom_colour_of_the_shape) {
  // A top of 37 shows the gradient is measured from the shape's top, not the bitmap's. 37 + 200
  // still fits in 260 rows.
  const float tops[] = {0, 37};
  for (bool rounded : {false, true}) {
    for (float top : tops) {
      SCOPED_TRACE(::testing::Message() << (rounded ? "rounded" : "rectangle") << " at " << top);
      bitmap_ptr b = make_bitmap(20, 260);
      gfx_fill red_to_blue = {0xFFFF0000, 0xFF0000FF};
      draw_on(b.get(), gfx_paint, [&](gfx* g) {
        if (rounded) {
          gfx_fill_rounded(g, 0, top, 20, 200, 4, red_to_blue);
        } else {
          gfx_fill_rect(g, 0, top, 20, 200, red_to_blue);
        }
      });
      // The first and last inside rows should be almost pure red and pure blue. Row top + 100 is
      // halfway, about 0xFF800080.
      int first = (int)top + 1, last = (int)top + 199;
      EXPECT_TRUE(pixel_near(pixel_at(b.get(), 10, first), 0xFFFF0000, 8));
      EXPECT_TRUE(pixel_near(pixel_at(b.get(), 10, (int)top + 100), 0xFF800080, 8));
      EXPECT_TRUE(pixel_near(pixel_at(b.get(), 10, last), 0xFF0000FF, 8));
      // Every row between them is opaque, and red never rises while blue never falls down the
      // shape.
      for (int y = first + 1; y <= last; y++) {
        uint32_t above = pixel_at(b.get(), 10, y - 1), here = pixel_at(b.get(), 10, y);
        ASSERT_EQ(alpha_of(here), 255) << "row " << y;
        ASSERT_LE(red_of(here), red_of(above)) << "row " << y;
        ASSERT_GE(blue_of(here), blue_of(above)) << "row " << y;
      }
    }
  }
}

TEST(surface, rounded_shapes_and_ellipses_leave_their_corners_empty) {
  enum shape { fill_rounded, stroke_rounded, fill_ellipse, stroke_ellipse };
  struct {
    shape s;
    int x, y;
    int alpha;
  } const cases[] = {
      // rounded rectangle 5,5,40,40, radius 10: corner pixels empty, edges and centre filled
      {fill_rounded, 5, 5, 0},      {fill_rounded, 44, 5, 0},     {fill_rounded, 5, 44, 0},
      {fill_rounded, 44, 44, 0},    {fill_rounded, 25, 25, 255},  {fill_rounded, 25, 6, 255},
      {fill_rounded, 6, 25, 255},   {stroke_rounded, 5, 5, 0},    {stroke_rounded, 25, 25, 0},
      {stroke_rounded, 25, 5, 255}, {stroke_rounded, 45, 25, 255},
      // ellipse 5,5,40,40
      {fill_ellipse, 5, 5, 0},      {fill_ellipse, 8, 8, 0},      {fill_ellipse, 25, 25, 255},
      {fill_ellipse, 25, 7, 255},   {stroke_ellipse, 8, 8, 0},    {stroke_ellipse, 25, 25, 0},
      {stroke_ellipse, 25, 5, 255},
  };
  // The shapes are centred on 25,25. Corner pixel 5,5 lies outside the radius-10 corner arc. Pixel
  // 8,8 is about 24 from the centre, beyond the ellipse's radius 20. The width-2 strokes are
  // centred on the edges at 5 and 45, so pixels 25,5 and 45,25 are fully covered, and the inside
  // stays empty.
  for (const auto& c : cases) {
    bitmap_ptr b = make_bitmap(50, 50);
    draw_on(b.get(), gfx_paint, [&](gfx* g) {
      switch (c.s) {
        case fill_rounded: gfx_fill_rounded(g, 5, 5, 40, 40, 10, solid(0xFFFFFFFF)); break;
        case stroke_rounded: gfx_stroke_rounded(g, 5, 5, 40, 40, 10, 0xFFFFFFFF, 2); break;
        case fill_ellipse: gfx_fill_ellipse(g, 5, 5, 40, 40, 0xFFFFFFFF); break;
        case stroke_ellipse: gfx_stroke_ellipse(g, 5, 5, 40, 40, 0xFFFFFFFF, 2); break;
      }
    });
    EXPECT_EQ(alpha_of(pixel_at(b.get(), c.x, c.y)), c.alpha) << "shape " << c.s << " pixel " << c.x << "," << c.y;
  }
}

// Discs as small as the embers: the colour at the centre, the area of a disc, symmetric about the
// centre's pixel (pixels centred on integer points), nothing past the edge or outside a clip.
TEST(surface, small_discs_have_their_area_and_centre) {
  for (float diameter : {1.6f, 4.8f, 7.5f, 20.0f}) {
    SCOPED_TRACE(diameter);
    bitmap_ptr b = make_bitmap(40, 40);
    // corner = 20 - d/2 puts the disc's centre on pixel 20,20.
    float corner = 20 - diameter / 2;
    draw_on(b.get(), gfx_paint, [&](gfx* g) { gfx_fill_ellipse(g, corner, corner, diameter, diameter, 0x80FF8000); });
    // Only discs of at least 4 px fully cover the centre pixel. 0x80FF8000 premultiplied is red
    // 0x80 and green about 0x40.
    if (diameter >= 4) {
      EXPECT_EQ(pixel_at(b.get(), 20, 20), 0x80804000u) << "the premultiplied colour";
    }
    double area = 0;
    for (int y = 0; y < 40; y++) {
      for (int x = 0; x < 40; x++) {
        int a = alpha_of(pixel_at(b.get(), x, y));
        // Every fully covered pixel adds alpha 128, so the sum of alpha / 128 estimates the
        // covered area. For d = 20 that should be about 314.2, within 11.
        area += a / 128.0;
        double dx = x - 20, dy = y - 20;
        // Pixels more than radius + 1.5 from the centre must be empty.
        if (dx * dx + dy * dy > (diameter / 2 + 1.5) * (diameter / 2 + 1.5)) {
          EXPECT_EQ(a, 0) << x << "," << y;
        }
      }
    }
    EXPECT_NEAR(area, 3.14159265 * diameter * diameter / 4, 0.1 * diameter * diameter / 4 + 1);
    // Alphas k pixels left and right of the centre match within 2.
    for (int k = 1; k < diameter / 2; k++) {
      EXPECT_NEAR(alpha_of(pixel_at(b.get(), 20 - k, 20)), alpha_of(pixel_at(b.get(), 20 + k, 20)), 2) << k;
    }
  }
  // The clip covers columns 0 to 19, and the disc spans 15 to 25. Nothing may land at column 20 or
  // beyond, while 18,20 lies well inside both and is fully covered.
  bitmap_ptr clipped = make_bitmap(40, 40);
  draw_on(clipped.get(), gfx_paint, [](gfx* g) {
    gfx_clip(g, 0, 0, 20, 40);
    gfx_fill_ellipse(g, 15, 15, 10, 10, 0xFFFFFFFF);
  });
  EXPECT_EQ(ink_outside(clipped.get(), 0, 0, 20, 40), 0);
  EXPECT_GT(alpha_of(pixel_at(clipped.get(), 18, 20)), 250);
}

// Shapes of zero width or height draw nothing, and later calls still work. The final fill must
// give exactly green at 10,10.
TEST(surface, flat_shapes_draw_nothing_and_leave_the_context_usable) {
  bitmap_ptr b = make_bitmap(20, 20);
  draw_on(b.get(), gfx_paint, [](gfx* g) {
    gfx_fill_ellipse(g, 5, 5, 0, 10, 0xFFFFFFFF);
    gfx_stroke_ellipse(g, 5, 5, 10, 0, 0xFFFFFFFF, 1);
    gfx_fill_rect(g, 5, 5, 0, 0, solid(0xFFFFFFFF));
    gfx_fill_rect(g, 0, 0, 20, 20, {0xFF00FF00, 0xFF00FF00});
  });
  EXPECT_EQ(pixel_at(b.get(), 10, 10), 0xFF00FF00u);
}

TEST(surface, clip_keeps_drawing_to_whole_pixels_until_reset) {
  for (gfx_mode mode : both_modes) {
    SCOPED_TRACE(mode_name(mode));
    bitmap_ptr b = make_bitmap(40, 40);
    draw_on(b.get(), mode, [](gfx* g) {
      gfx_clip(g, 0, 0, 4, 4);
      gfx_clip(g, 10, 12, 5, 6);   // replaces the first clip
      gfx_fill_rect(g, 0, 0, 40, 40, solid(0xFFFFFFFF));
    });
    // Only the second clip holds: 5 x 6 = 30 pixels, columns 10 to 14 and rows 12 to 17, fully
    // opaque at its corners.
    ink_box ink = find_ink(b.get());
    EXPECT_EQ(ink.count, 30);
    EXPECT_EQ(ink.left, 10);
    EXPECT_EQ(ink.top, 12);
    EXPECT_EQ(ink.right, 14);
    EXPECT_EQ(ink.bottom, 17);
    EXPECT_EQ(pixel_at(b.get(), 10, 12), 0xFFFFFFFFu);
    EXPECT_EQ(pixel_at(b.get(), 14, 17), 0xFFFFFFFFu);
    // After gfx_reset_clip the 4x4 clip no longer applies, so pixel 32,32 gets blue.
    draw_on(b.get(), mode, [](gfx* g) {
      gfx_clip(g, 0, 0, 4, 4);
      gfx_reset_clip(g);
      gfx_fill_rect(g, 30, 30, 5, 5, solid(0xFF0000FF));
    });
    EXPECT_EQ(pixel_at(b.get(), 32, 32), 0xFF0000FFu);
  }
}

TEST(surface, image_drawn_at_its_own_size_is_an_exact_copy) {
  const int w = 8, h = 6;
  std::vector<uint32_t> pixels;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Alpha cycles 255, 128, 0 along diagonals. Each channel is taken modulo alpha + 1, so it
      // never exceeds alpha, as premultiplied pixels need. Alpha 0 forces all channels to 0.
      uint32_t a = (x + y) % 3 == 0 ? 255 : (x + y) % 3 == 1 ? 0x80 : 0;
      uint32_t r = (x * 29 + y * 13) % (a + 1), gr = (x * 7 + y * 31 + 50) % (a + 1), bl = (x * y * 11 + 9) % (a + 1);
      pixels.push_back(a << 24 | r << 16 | gr << 8 | bl);
    }
  }
  bitmap_ptr image = make_bitmap(w, h);
  set_pixels(image.get(), pixels);
  for (gfx_mode mode : both_modes) {
    SCOPED_TRACE(mode_name(mode));
    bitmap_ptr b = make_bitmap(20, 20);
    // At its own size, in both modes, every pixel must match exactly, and nothing may land outside
    // 3,4 to 10,9.
    draw_on(b.get(), mode, [&](gfx* g) { gfx_draw_image(g, image.get(), 3, 4, w, h); });
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        ASSERT_EQ(pixel_at(b.get(), 3 + x, 4 + y), pixels[y * w + x]) << "pixel " << x << "," << y;
      }
    }
    EXPECT_EQ(ink_outside(b.get(), 3, 4, w, h), 0);
  }
}

TEST(surface, image_scaled_up_fills_exactly_its_rectangle) {
  bitmap_ptr image = make_bitmap(4, 4);
  set_pixels(image.get(), std::vector<uint32_t>(16, 0xFF00FF00));
  bitmap_ptr b = make_bitmap(40, 40);
  // Scaling 4x4 to 20x20 at 10,10 keeps the ink exactly in columns and rows 10 to 29. Pixels 13 to
  // 26 along the middle row and column must be pure green.
  draw_on(b.get(), gfx_paint, [&](gfx* g) { gfx_draw_image(g, image.get(), 10, 10, 20, 20); });
  ink_box ink = find_ink(b.get());
  EXPECT_EQ(ink.left, 10);
  EXPECT_EQ(ink.top, 10);
  EXPECT_EQ(ink.right, 29);
  EXPECT_EQ(ink.bottom, 29);
  for (int i = 13; i <= 26; i++) {
    ASSERT_EQ(pixel_at(b.get(), i, 20), 0xFF00FF00u) << "column " << i;
    ASSERT_EQ(pixel_at(b.get(), 20, i), 0xFF00FF00u) << "row " << i;
  }
}

// Scaled images are interpolated, not repeated pixel by pixel.
TEST(surface, image_scaled_up_blends_neighbouring_pixels) {
  SKIP_UNDER_WINE("scaling sampled from the left edge");
  bitmap_ptr image = make_bitmap(2, 1);
  set_pixels(image.get(), {0xFFFF0000, 0xFF0000FF});
  bitmap_ptr b = make_bitmap(40, 10);
  // A red and a blue pixel stretched to 40 columns. The middle must hold some of both, while the
  // ends stay nearly pure.
  draw_on(b.get(), gfx_paint, [&](gfx* g) { gfx_draw_image(g, image.get(), 0, 0, 40, 10); });
  uint32_t middle = pixel_at(b.get(), 20, 5);
  EXPECT_GT(red_of(middle), 40) << std::hex << middle;
  EXPECT_GT(blue_of(middle), 40) << std::hex << middle;
  EXPECT_GT(red_of(pixel_at(b.get(), 1, 5)), 200);
  EXPECT_GT(blue_of(pixel_at(b.get(), 38, 5)), 200);
}

TEST(surface, png_written_and_read_back_keeps_the_pixels) {
  const std::vector<uint32_t> pixels = {0xFF000000, 0xFFFFFFFF, 0xFF123456, 0xFFFF0000, 0xFF00FF00,
                                        0xFF0000FF, 0x00000000, 0x80402000, 0xFFABCDEF, 0xC0C00000,
                                        0xFF010203, 0x01010101, 0xFFFFFF00, 0x40400040, 0xFF808080};
  bitmap_ptr b = make_bitmap(5, 3);
  set_pixels(b.get(), pixels);
  temp_dir t;
  std::string path = t / "picture.png";
  // false keeps the alpha channel. Every opaque pixel must come back exactly; the others may
  // differ by one step in any channel.
  ASSERT_TRUE(bitmap_save_png(b.get(), path.c_str(), false));
  bitmap_ptr back = decode(file_bytes(path));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(bitmap_width(back.get()), 5);
  ASSERT_EQ(bitmap_height(back.get()), 3);
  for (int i = 0; i < 15; i++) {
    // Partly transparent pixels pass through straight alpha and may round by one step.
    int tolerance = alpha_of(pixels[i]) == 255 ? 0 : 1;
    EXPECT_TRUE(pixel_near(pixel_at(back.get(), i % 5, i / 5), pixels[i], tolerance)) << "pixel " << i;
  }
}

// Like a window showing the bitmap: the stored colour values are kept, alpha becomes opaque.
TEST(surface, opaque_png_ignores_the_alpha_channel) {
  const std::vector<uint32_t> pixels = {0xFF123456, 0x80400000, 0x00000000};
  const uint32_t expected[] = {0xFF123456, 0xFF400000, 0xFF000000};
  bitmap_ptr b = make_bitmap(3, 1);
  set_pixels(b.get(), pixels);
  temp_dir t;
  std::string path = t / "window.png";
  // true makes every pixel opaque but keeps its stored values. For example, 0x80400000 comes back
  // as 0xFF400000, and transparent black as opaque black.
  ASSERT_TRUE(bitmap_save_png(b.get(), path.c_str(), true));
  bitmap_ptr back = decode(file_bytes(path));
  ASSERT_NE(back, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(pixel_near(pixel_at(back.get(), i, 0), expected[i], 0)) << "pixel " << i;
}

// The save fails and creates none of the missing folders.
TEST(surface, png_save_needs_an_existing_folder) {
  bitmap_ptr b = make_bitmap(2, 2);
  temp_dir t;
  std::string path = t / "missing/folder/picture.png";
  EXPECT_FALSE(bitmap_save_png(b.get(), path.c_str(), false));
  EXPECT_FALSE(file_exists((t / "missing").c_str()));
}

namespace {

// Hand-made files: 2x1 RGBA (red at alpha 128, opaque blue) and 1x1 RGB without alpha.
const std::vector<uint8_t> png_rgba = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xd0, 0xc0, 0xc0, 0xf0, 0xff, 0x3f, 0x00, 0x0d, 0x7e, 0x03,
    0x7e, 0xea, 0x1e, 0x17, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::vector<uint8_t> png_rgb = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x10, 0x32, 0x09, 0x03, 0x00, 0x00, 0xf8, 0x00, 0x9d, 0xcc,
    0x6a, 0x21, 0x78, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

// Decoding premultiplies. The 2x1 file's red at alpha 128 becomes 0x80800000 (±1), while the
// opaque RGB pixel is unchanged.
TEST(surface, png_decode_gives_premultiplied_pixels) {
  struct {
    const char* name;
    const std::vector<uint8_t>* bytes;
    std::vector<uint32_t> pixels;
  } const cases[] = {
      {"rgba", &png_rgba, {0x80800000, 0xFF0000FF}},
      {"rgb", &png_rgb, {0xFF123456}},
  };
  for (const auto& c : cases) {
    bitmap_ptr b = decode(*c.bytes);
    ASSERT_NE(b, nullptr) << c.name;
    ASSERT_EQ(bitmap_width(b.get()), (int)c.pixels.size()) << c.name;
    ASSERT_EQ(bitmap_height(b.get()), 1) << c.name;
    for (size_t i = 0; i < c.pixels.size(); i++) {
      EXPECT_TRUE(pixel_near(pixel_at(b.get(), (int)i, 0), c.pixels[i], 1)) << c.name << " pixel " << i;
    }
  }
}

TEST(surface, png_decode_refuses_what_is_no_whole_png) {
  std::vector<uint8_t> garbage(300);
  // Each byte is i * 73 + 11 mod 256, so there is no PNG signature.
  for (size_t i = 0; i < garbage.size(); i++) garbage[i] = (uint8_t)(i * 73 + 11);
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"garbage", garbage},
      {"signature only", std::vector<uint8_t>(png_rgba.begin(), png_rgba.begin() + 8)},
      {"cut in its image data", std::vector<uint8_t>(png_rgba.begin(), png_rgba.begin() + 45)},
      {"text", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
  };
  // Garbage, the 8-byte signature alone, a file cut inside its image data, and plain text all give
  // nullptr.
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), nullptr) << c.name;
  // A zero length gives nullptr even with a valid pointer.
  EXPECT_EQ(bitmap_decode_png(png_rgba.data(), 0), nullptr);
}
