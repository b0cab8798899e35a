// Skin cursors: the check of a .cur file and the platform cursor made from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/buf.h"

// From the bytes of a cursor file: the first image's hot spot (x then y, 16 bits each) followed by
// that image, the form the platform makes a cursor from. False unless the file is at least 22
// bytes long, is a cursor file (reserved word 0, type 2), has an image, and its first image lies
// inside the file and is at least 40 bytes long.
bool cursor_image_from_file(const uint8_t* file, size_t size, byte_buf* out);

struct skin_cursor;  // a platform cursor
// Windows: a cursor made by the system from the hot spot and image (resource format 3.0).
// Elsewhere: the image decoded (a 32- or 24-bit DIB with its mask, or PNG) with its hot spot, for
// the window to turn into a cursor. Null when the image cannot be used.
skin_cursor* cursor_create(const uint8_t* hot_spot_and_image, size_t size);
void cursor_free(skin_cursor* c);
