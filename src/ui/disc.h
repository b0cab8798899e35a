// Small solid discs (the embers, 56 a frame) blended straight into a bitmap's pixels, on both
// platforms: the general shape rasterizers cost tens of thousands of instructions per disc.
#pragma once

#include <cstdint>

#include "ui/layout.h"
#include "ui/surface.h"

// Discs of at most this diameter are drawn here; larger ones by the drawing library.
constexpr float small_disc_max = 64;

// Each pixel inside bounds (a part of the width-pixel-wide premultiplied ARGB rows) takes the
// coverage its centre's distance to the disc's edge gives, the usual anti-aliased edge, and is
// blended with the colour over what is there. Pixel (i, j) spans i..i+1 and j..j+1; cx, cy is the
// disc's centre in those coordinates. Returns the rectangle of pixels it went over (may be empty).
int_rect blend_disc(uint32_t* pixels, int width, int_rect bounds, double cx, double cy, double radius, argb colour);
