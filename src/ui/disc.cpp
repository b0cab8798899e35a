/*
 * Blends one anti-aliased solid disc into premultiplied ARGB pixels, working only inside its
 * bounding box clipped to the given bounds.
 */
#include "ui/disc.h"

#include <algorithm>
#include <cmath>

int_rect blend_disc(uint32_t* pixels, int width, int_rect bounds, double cx, double cy, double radius, argb colour) {
  // The box reaches a pixel past the radius, which covers the half-pixel soft edge. Clipping it to
  // the bounds keeps writes inside the bitmap.
  int left = std::max(bounds.left, (int)std::floor(cx - radius - 1));
  int top = std::max(bounds.top, (int)std::floor(cy - radius - 1));
  int right = std::min(bounds.right, (int)std::ceil(cx + radius + 1));
  int bottom = std::min(bounds.bottom, (int)std::ceil(cy + radius + 1));
  double alpha = (colour >> 24) / 255.0;
  double red = (colour >> 16 & 0xFF) * alpha, green = (colour >> 8 & 0xFF) * alpha, blue = (colour & 0xFF) * alpha;
  for (int j = top; j < bottom; j++) {
    uint32_t* row = pixels + (size_t)j * width;
    double dy = j + 0.5 - cy;
    for (int i = left; i < right; i++) {
      double dx = i + 0.5 - cx;
      // For example, with radius 3 a pixel centre 3 px from the disc's centre gets coverage 0.5,
      // one at 2.5 px gets 1, and one at 3.5 px gets 0.
      double coverage = std::clamp(radius + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
      if (coverage <= 0) continue;
      double a = alpha * coverage, keep = 1 - a;
      uint32_t d = row[i];
      auto mix = [&](double src, int shift) { return (uint32_t)(src * coverage + (d >> shift & 0xFF) * keep + 0.5); };
      row[i] = mix(alpha * 255, 24) << 24 | mix(red, 16) << 16 | mix(green, 8) << 8 | mix(blue, 0);
    }
  }
  return {left, top, right, bottom};
}
