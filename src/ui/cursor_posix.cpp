/*
 * Turns the hot spot and image made by cursor_image_from_file into a skin_cursor that holds a
 * decoded bitmap. cursor_create reads the 4-byte hot spot. It sends the rest to the PNG decoder
 * when the bytes start with the PNG signature, and otherwise to decode_dib, which turns an
 * uncompressed 24- or 32-bit DIB into premultiplied ARGB pixels, top row first. cursor_free
 * releases the bitmap and the struct together.
 */
#include "ui/cursor_posix.h"

#include <cstdlib>
#include <cstring>

#include "kit/mem.h"

namespace {

uint32_t read_u16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t read_u32(const uint8_t* p) { return read_u16(p) | read_u16(p + 2) << 16; }

// A cursor image in the icon-resource form: a header, the colour rows and the 1-bit mask rows,
// both bottom-up, the height doubled. 32-bit images carry alpha (the mask decides when every alpha
// is 0); 24-bit images take their transparency from the mask.
bitmap* decode_dib(const uint8_t* dib, size_t size) {
  uint32_t header = read_u32(dib);
  if (header < 40 || header > size) return nullptr;
  int32_t width = (int32_t)read_u32(dib + 4);
  int32_t doubled = (int32_t)read_u32(dib + 8);
  uint32_t bits = read_u16(dib + 14);
  uint32_t compression = read_u32(dib + 16);
  // The height field counts the colour rows and the mask rows together, so it must be even, and
  // each half is capped at 256 pixels.
  if (width <= 0 || width > 256 || doubled <= 0 || doubled % 2 || doubled / 2 > 256 || compression != 0) return nullptr;
  if (bits != 32 && bits != 24) return nullptr;
  int height = doubled / 2;
  // Rows are padded to whole 32-bit words: 21 pixels at 24 bits are 504 bits, rounded up to 512,
  // which gives a 64-byte colour row; the 21-bit mask row takes 4 bytes.
  size_t colour_row = ((size_t)width * bits + 31) / 32 * 4;
  size_t mask_row = ((size_t)width + 31) / 32 * 4;
  if (size - header < colour_row * height + mask_row * height) return nullptr;
  const uint8_t* colour = dib + header;
  const uint8_t* mask = colour + colour_row * height;

  bool any_alpha = false;
  if (bits == 32) {
    for (int y = 0; y < height && !any_alpha; y++)
      for (int x = 0; x < width && !any_alpha; x++) any_alpha = colour[y * colour_row + x * 4 + 3] != 0;
  }
  bitmap* out = bitmap_create(width, height);
  if (!out) return nullptr;
  uint32_t* pixels = bitmap_lock(out);
  for (int y = 0; y < height; y++) {
    // Rows are stored bottom-up, so output row y reads stored row height-1-y.
    const uint8_t* row = colour + (size_t)(height - 1 - y) * colour_row;
    const uint8_t* mrow = mask + (size_t)(height - 1 - y) * mask_row;
    for (int x = 0; x < width; x++) {
      const uint8_t* p = row + (size_t)x * (bits / 8);
      // A set mask bit means transparent; bits run from the high bit of each byte, so pixel 9 is
      // bit 6 of the second mask byte.
      uint32_t a = any_alpha ? p[3] : ((mrow[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
      // Colours are premultiplied by alpha, so a pixel hidden by the mask becomes all zero.
      uint32_t r = p[2] * a / 255, g = p[1] * a / 255, b = p[0] * a / 255;
      pixels[y * width + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  bitmap_unlock(out);
  return out;
}

}  // namespace

skin_cursor* cursor_create(const uint8_t* hot_spot_and_image, size_t size) {
  if (size < 4 + 40) return nullptr;
  const uint8_t* image = hot_spot_and_image + 4;
  size_t image_size = size - 4;
  static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bitmap* picture = memcmp(image, png_signature, 8) == 0 ? bitmap_decode_png(image, image_size)
                                                          : decode_dib(image, image_size);
  if (!picture) return nullptr;
  skin_cursor* c = (skin_cursor*)must_zalloc(sizeof *c);
  c->image = picture;
  c->hot_x = (int)read_u16(hot_spot_and_image);
  c->hot_y = (int)read_u16(hot_spot_and_image + 2);
  return c;
}

void cursor_free(skin_cursor* c) {
  if (!c) return;
  bitmap_free(c->image);
  free(c);
}
