#include "ui/cursor.h"

namespace {

uint32_t read_u16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t read_u32(const uint8_t* p) { return read_u16(p) | read_u16(p + 2) << 16; }

}  // namespace

bool cursor_image_from_file(const uint8_t* file, size_t size, byte_buf* out) {
  if (size < 22 || read_u16(file) != 0 || read_u16(file + 2) != 2 || read_u16(file + 4) == 0) return false;
  // The first directory entry starts at byte 6: hot spot at 10, image size at 14, offset at 18.
  uint64_t image_size = read_u32(file + 14);
  uint64_t offset = read_u32(file + 18);
  if (image_size < 40 || offset > size || image_size > size - offset) return false;
  buf_append(out, file + 10, 4);
  buf_append(out, file + offset, image_size);
  return true;
}
