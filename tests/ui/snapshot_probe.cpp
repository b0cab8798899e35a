#include "ui/snapshot_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/buf.h"
#include "kit/file.h"
#include "ui/surface.h"

namespace {

// An area (window pixels, right and bottom exclusive) and the colour its text is drawn in.
struct text_area {
  const char* what;
  int left, top, right, bottom;
  argb colour;
};

const argb cream = 0xF3E5BF, muted = 0xC9B98A;

// The new-install picture: the first card selected, the second not, a plain hint.
const text_area dialog_areas[] = {
    {"card 1 title", 70, 91, 594, 117, cream},
    {"card 1 description", 70, 117, 594, 137, muted},
    {"card 2 title", 70, 225, 594, 251, muted},
    {"card 2 description", 70, 251, 594, 271, muted},
    {"hint", 28, 344, 612, 372, cream},
};

// The ready screen's four news rows: tags at the left, the titles after them.
const text_area news_areas[] = {
    {"news row 1", 596, 190, 904, 214, cream},
    {"news row 2", 596, 226, 904, 250, cream},
    {"news row 3", 596, 262, 904, 286, cream},
    {"news row 4", 596, 298, 904, 322, cream},
};

// Pixels of the area within 40 of the colour in every channel (the picture is opaque).
int text_pixels(bitmap* picture, const text_area& a) {
  const uint32_t* pixels = bitmap_lock(picture);
  int width = bitmap_width(picture), n = 0;
  for (int y = a.top; y < a.bottom && y < bitmap_height(picture); y++) {
    for (int x = a.left; x < a.right && x < width; x++) {
      uint32_t p = pixels[(size_t)y * width + x];
      bool near = true;
      for (int shift = 0; shift <= 16; shift += 8) {
        near &= abs((int)(p >> shift & 0xFF) - (int)(a.colour >> shift & 0xFF)) <= 40;
      }
      n += near;
    }
  }
  bitmap_unlock(picture);
  return n;
}

template <size_t count>
void expect_areas(const std::string& path, const text_area (&areas)[count], const std::string& what) {
  byte_buf bytes = {};
  bitmap* picture = read_whole_file(path.c_str(), &bytes) ? bitmap_decode_png(bytes.data, bytes.len) : nullptr;
  buf_free(&bytes);
  ASSERT_NE(picture, nullptr) << what << ": " << path;
  for (const text_area& a : areas) {
    // A short line at 11 px has well over a hundred; a few stray pixels of the background do not count.
    EXPECT_GE(text_pixels(picture, a), 40) << what << ": no text in the " << a.what << " of " << path;
  }
  bitmap_free(picture);
}

}  // namespace

void expect_text_in_every_area(const std::string& folder, const std::string& what) {
  expect_areas(folder + "/9_hop_cai_dat_moi.png", dialog_areas, what);
  expect_areas(folder + "/4_san_sang.png", news_areas, what);
}
