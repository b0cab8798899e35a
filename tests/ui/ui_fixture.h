// What the UI tests share: the drawing library started once, a launcher folder of the test's own
// with its skin folder, and small picture helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "ui/surface.h"

// Loads the skin's fonts the way start-up does, with the built-in resources only, once for the
// test binary (the surface fixture starts the drawing library).
void ui_start_once(void);

// A test whose launcher lives in a scratch folder: exe_dir points there, images are unloaded
// before and after, and skin files can be written into its "skin" folder.
class SkinTest : public ::testing::Test {
 protected:
  temp_dir tmp;
  char* saved_exe_dir = nullptr;

  void SetUp() override;
  void TearDown() override;
  std::string skin_file(const std::string& name) const { return tmp / ("skin/" + name); }
};

// A PNG (straight ARGB pixels from colour_at) written with the surface's encoder.
void write_png(const std::string& path, int width, int height, const std::function<argb(int x, int y)>& colour_at);
void write_solid_png(const std::string& path, int width, int height, argb colour);
// The pixel at (x, y) as straight ARGB (the bitmap holds premultiplied values).
argb straight_pixel_at(bitmap* b, int x, int y);
// |a - b| of each channel at most tolerance.
::testing::AssertionResult colour_near(argb actual, argb expected, int tolerance);
// src over dst, both straight ARGB, dst opaque.
argb blend_over(argb src, argb dst);
