// Helpers of the drawing surface tests: owned bitmaps, pixel reads and where ink landed.
#pragma once

#include <cstdint>
#include <memory>

#include "support/wine.h"
#include "ui/surface.h"

using bitmap_ptr = std::unique_ptr<bitmap, void (*)(bitmap*)>;

// A transparent width x height bitmap; fails the test when it cannot be made.
bitmap_ptr make_bitmap(int width, int height);
uint32_t pixel_at(bitmap* b, int x, int y);
inline int alpha_of(uint32_t p) { return (int)(p >> 24); }
inline int red_of(uint32_t p) { return (int)((p >> 16) & 0xFF); }
inline int green_of(uint32_t p) { return (int)((p >> 8) & 0xFF); }
inline int blue_of(uint32_t p) { return (int)(p & 0xFF); }

// Runs draw with a context in the mode over the bitmap, then ends the context.
template <class F>
void draw_on(bitmap* b, gfx_mode mode, F draw) {
  gfx* g = gfx_begin(b, mode);
  if (!g) return;
  draw(g);
  gfx_end(g);
}

// The box around every pixel that is not fully transparent (right and bottom inclusive).
struct ink_box {
  int left, top, right, bottom;
  int count;   // 0: nothing drawn, the box is meaningless
  float centre_x() const { return (left + right + 1) / 2.0f; }
  float centre_y() const { return (top + bottom + 1) / 2.0f; }
  int height() const { return count ? bottom - top + 1 : 0; }
};
ink_box find_ink(bitmap* b);
// Pixels that are not fully transparent outside the integer rectangle.
int ink_outside(bitmap* b, int x, int y, int width, int height);

// Wine's graphics library draws shapes without anti-aliasing, ignores the half-pixel offset,
// samples scaled images from their left edge, lends a system bold to a private family and does not
// clip text to its box: checks of those skip there.
#define SKIP_UNDER_WINE(what)                                                   \
  if (running_under_wine()) GTEST_SKIP() << "Wine's graphics library: " what
