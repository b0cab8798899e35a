// What the Windows window code needs beyond the portable drawing surface: the GDI DIB section
// behind a bitmap, to select into a memory device context and copy to the window with BitBlt.
// bitmap_lock flushes pending GDI work before the pixels are read; the window flushes (GdiFlush)
// after GDI drew into the section and before a drawing context is opened on it.
#pragma once

#include <windows.h>

#include "ui/surface.h"

// The top-down 32-bit DIB section that holds the bitmap's pixels; owned by the bitmap.
HBITMAP bitmap_hbitmap(bitmap* b);
// The class id of GDI+'s PNG encoder, looked up by its MIME type; false when GDI+ has none.
bool png_encoder_clsid(CLSID* out);
