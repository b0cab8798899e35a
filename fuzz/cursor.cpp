// A skin's cursor file on any bytes: the check that turns it into a hot spot and an image.
#include "kit/buf.h"
#include "ui/cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_buf out = {};
  cursor_image_from_file(data, size, &out);
  buf_free(&out);
  return 0;
}
