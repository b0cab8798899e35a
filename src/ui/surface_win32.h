// What the Windows window code needs beyond the portable drawing surface: the GDI DIB section
// behind a bitmap, to select into a memory device context and copy to the window with BitBlt.
// bitmap_lock flushes pending GDI work before the pixels are read; the window flushes (GdiFlush)
// after GDI drew into the section and before a drawing context is opened on it.
#pragma once

#include <windows.h>

#include "ui/surface.h"

// The top-down 32-bit DIB section that holds the bitmap's pixels; owned by the bitmap.
HBITMAP bitmap_hbitmap(bitmap* b);
// A GDI font of the family (regular, character height in pixels, ClearType) for the controls that
// GDI draws; a private family's bytes become GDI's private fonts of this process on first use. Null
// when none can be made. Delete it with DeleteObject.
HFONT family_gdi_font(font_family* f, int pixel_height);
// The class id of GDI+'s PNG encoder, looked up by its MIME type; false when GDI+ has none.
bool png_encoder_clsid(CLSID* out);
