/*
 * Helpers shared by the UI tests: a skin load done once per process, a fixture that points exe_dir
 * at a scratch folder and restores it, and conversions between straight ARGB and the premultiplied
 * pixels bitmaps hold. write_png premultiplies before saving and straight_pixel_at undoes it, so
 * tests compare straight colours through colour_near or blend_over.
 */
#include "ui/ui_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/settings.h"
#include "kit/mem.h"
#include "ui/skin.h"

void ui_start_once(void) {
  // The static flag lets only the first call load the skin.
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  load_skin(nullptr);
}

void SkinTest::SetUp() {
  ui_start_once();
  std::filesystem::create_directories(tmp / "skin");
  // TearDown frees the copy and puts this pointer back, so SetUp and TearDown must run as a pair.
  saved_exe_dir = exe_dir;
  exe_dir = must_strdup(tmp.path.c_str());
  unload_images();
}

void SkinTest::TearDown() {
  unload_images();
  free(exe_dir);
  exe_dir = saved_exe_dir;
}

void write_png(const std::string& path, int width, int height, const std::function<argb(int x, int y)>& colour_at) {
  bitmap* b = bitmap_create(width, height);
  ASSERT_NE(b, nullptr);
  uint32_t* pixels = bitmap_lock(b);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      argb c = colour_at(x, y);
      uint32_t a = c >> 24;
      // Premultiplies by truncation: 0x80FF0000 stores red 255 * 128 / 255 = 128.
      pixels[y * width + x] =
          a << 24 | ((c >> 16 & 0xFF) * a / 255) << 16 | ((c >> 8 & 0xFF) * a / 255) << 8 | (c & 0xFF) * a / 255;
    }
  }
  bitmap_unlock(b);
  EXPECT_TRUE(bitmap_save_png(b, path.c_str(), false)) << path;
  bitmap_free(b);
}

void write_solid_png(const std::string& path, int width, int height, argb colour) {
  write_png(path, width, height, [colour](int, int) { return colour; });
}

argb straight_pixel_at(bitmap* b, int x, int y) {
  uint32_t p = bitmap_lock(b)[(size_t)y * bitmap_width(b) + x];
  bitmap_unlock(b);
  uint32_t a = p >> 24;
  // A fully transparent pixel carries no colour, so it comes back as 0.
  if (a == 0) return 0;
  // Adding a / 2 rounds: a = 128 and stored 128 give (32640 + 64) / 128 = 255.
  auto straight = [&](int shift) { return ((p >> shift & 0xFF) * 255 + a / 2) / a; };
  return a << 24 | straight(16) << 16 | straight(8) << 8 | straight(0);
}

::testing::AssertionResult colour_near(argb actual, argb expected, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (int)(actual >> shift & 0xFF), e = (int)(expected >> shift & 0xFF);
    if (abs(a - e) > tolerance) {
      char text[80];
      snprintf(text, sizeof text, "0x%08X, expected 0x%08X (within %d)", actual, expected, tolerance);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

argb blend_over(argb src, argb dst) {
  double a = (src >> 24) / 255.0;
  auto channel = [&](int shift) {
    return (argb)((src >> shift & 0xFF) * a + (dst >> shift & 0xFF) * (1 - a) + 0.5);
  };
  return 0xFF000000 | channel(16) << 16 | channel(8) << 8 | channel(0);
}
