/*
 * Test helpers for the drawing surface. A global gtest environment calls surface_start once before
 * any test and surface_stop after all of them; a failed start fails the run. make_bitmap wraps
 * each new bitmap in a unique_ptr whose deleter is bitmap_free. pixel_at, find_ink and ink_outside
 * lock the bitmap, read its rows of width pixels, and unlock before they return. Here "ink" means
 * any pixel whose alpha is not zero.
 */
#include "ui/surface_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The surface starts once for the whole test program, as the launcher starts it once.
struct surface_environment : ::testing::Environment {
  void SetUp() override { ASSERT_TRUE(surface_start()); }
  void TearDown() override { surface_stop(); }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new surface_environment);

}  // namespace

bitmap_ptr make_bitmap(int width, int height) {
  bitmap_ptr b(bitmap_create(width, height), bitmap_free);
  EXPECT_NE(b, nullptr) << width << "x" << height;
  return b;
}

// The caller keeps x and y inside the bitmap; the index is y * width + x.
uint32_t pixel_at(bitmap* b, int x, int y) {
  uint32_t* pixels = bitmap_lock(b);
  uint32_t p = pixels[(size_t)y * bitmap_width(b) + x];
  bitmap_unlock(b);
  return p;
}

ink_box find_ink(bitmap* b) {
  int w = bitmap_width(b), h = bitmap_height(b);
  // The box starts inverted, so the first ink pixel sets all four edges. With no ink, count stays
  // 0 and the box means nothing.
  ink_box box = {w, h, -1, -1, 0};
  uint32_t* pixels = bitmap_lock(b);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (alpha_of(pixels[(size_t)y * w + x]) == 0) continue;
      box.count++;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y);
    }
  }
  bitmap_unlock(b);
  return box;
}

// The rectangle is x0 to x0 + width, right and bottom exclusive. For example, 3, 4, 8, 6 covers
// columns 3 to 10 and rows 4 to 9.
int ink_outside(bitmap* b, int x0, int y0, int width, int height) {
  int w = bitmap_width(b), h = bitmap_height(b), n = 0;
  uint32_t* pixels = bitmap_lock(b);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      bool inside = x >= x0 && x < x0 + width && y >= y0 && y < y0 + height;
      if (!inside && alpha_of(pixels[(size_t)y * w + x]) != 0) n++;
    }
  }
  bitmap_unlock(b);
  return n;
}
