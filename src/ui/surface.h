// The drawing surface: everything the window, the dialog and the snapshots draw with. The portable
// UI code draws only through this header; surface_win32.cpp (GDI+ over GDI DIB sections) and
// surface_posix.cpp (cairo image surfaces, pango, fontconfig) implement it.
//
// Conventions shared by both implementations:
// - Colours are 32-bit ARGB, alpha in the top byte, not premultiplied.
// - A bitmap holds 32-bit premultiplied ARGB pixels, top-down, stride = width * 4 bytes.
// - Shapes and text take float pixel coordinates; images and clips integer ones.
// - In paint mode a shape's coordinates are those of the Windows drawing library's default pixel
//   offset: pixel (i, j) is centred on the point (i, j). So a filled rectangle from 40 to 630
//   covers pixels 40 and 630 by half. The outline-mask mode uses the half-pixel offset instead:
//   pixel (i, j) covers the square from (i, j) to (i + 1, j + 1).
// - Texts are UTF-8.
// Objects are created and released on the window thread only.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t argb;

struct bitmap;       // 32-bit premultiplied pixels
struct gfx;          // a drawing context over a bitmap
struct font_family;  // a system family by name, or a private family from font bytes
struct font;         // a family at a pixel size and a style

// Once at process start, before any asset loads; false when the graphics library cannot start.
bool surface_start(void);
// After the message loop or at the end of snapshot mode.
void surface_stop(void);

// --- bitmaps -------------------------------------------------------------------------------------

// A width x height bitmap, zero-filled (transparent black); null for a size of 0 or below or when it
// cannot be made.
bitmap* bitmap_create(int width, int height);
// PNG bytes decoded and redrawn into a premultiplied bitmap of the same size; null when the bytes
// are no PNG, the size is 0 or decoding fails. The bytes may be released afterwards.
bitmap* bitmap_decode_png(const uint8_t* bytes, size_t size);
void bitmap_free(bitmap* b);
int bitmap_width(const bitmap* b);
int bitmap_height(const bitmap* b);
// The pixels for reading or writing (premultiplied ARGB, width * height values, rows top-down);
// no drawing context may be open on the bitmap between lock and unlock.
uint32_t* bitmap_lock(bitmap* b);
void bitmap_unlock(bitmap* b);
// Writes the bitmap as a PNG file. opaque: the alpha channel is ignored (written fully opaque) as
// for a window picture. True when the whole file was written.
bool bitmap_save_png(bitmap* b, const char* path, bool opaque);

// --- drawing -------------------------------------------------------------------------------------

enum gfx_mode {
  gfx_paint,         // anti-aliased shapes, grid-fitted anti-aliased text, high-quality bicubic images
  gfx_outline_mask,  // anti-aliased shapes with the half-pixel offset (the border-light outlines)
};

// A drawing context over the bitmap; null when none can be made. Drawing through it changes the
// bitmap's pixels; gfx_end flushes and releases it.
gfx* gfx_begin(bitmap* target, gfx_mode mode);
void gfx_end(gfx* g);

// Clipping to an integer rectangle (x, y, width, height); reset removes it.
void gfx_clip(gfx* g, int x, int y, int width, int height);
void gfx_reset_clip(gfx* g);

// The whole image scaled into the integer rectangle, blended over what is there.
void gfx_draw_image(gfx* g, const bitmap* image, int x, int y, int width, int height);

// A fill: solid when top == bottom, else a vertical linear gradient from top (at the rectangle's
// top edge) to bottom (at its bottom edge) over the filled shape's own rectangle.
struct gfx_fill {
  argb top;
  argb bottom;
};

void gfx_fill_rect(gfx* g, float x, float y, float width, float height, gfx_fill fill);
// The rounded path: four 90-degree arcs starting at 180, 270, 0 and 90 degrees, each arc box
// 2 * radius square, closed (top-left, top-right, bottom-right, bottom-left corners).
void gfx_fill_rounded(gfx* g, float x, float y, float width, float height, float radius, gfx_fill fill);
void gfx_stroke_rounded(gfx* g, float x, float y, float width, float height, float radius, argb colour,
                        float pen_width);
void gfx_line(gfx* g, float x1, float y1, float x2, float y2, argb colour, float pen_width);
// Ellipses inscribed in the rectangle.
void gfx_fill_ellipse(gfx* g, float x, float y, float width, float height, argb colour);
void gfx_stroke_ellipse(gfx* g, float x, float y, float width, float height, argb colour, float pen_width);

// --- fonts and text ------------------------------------------------------------------------------

// A system family by name (Windows: exactly that family or null; POSIX: fontconfig's best match for
// the name, so never null while any font is installed).
font_family* family_by_name(const char* name);
// The first family of a private collection over TrueType bytes in memory; null when the bytes hold
// none. The bytes must stay allocated and unchanged while the family lives.
font_family* family_from_memory(const uint8_t* bytes, size_t size);
void family_free(font_family* f);
// True for a family from font bytes, false for a system family.
bool family_is_private(const font_family* f);

struct family_probe {
  bool present;      // family_by_name finds it
  bool has_letters;  // and its face has a glyph for every letter asked about
};
// What the system has of a family by name, for letters (UTF-8): Windows asks GDI for the glyphs of
// exactly that family's face (no font linking), POSIX those of fontconfig's match for the name.
family_probe probe_system_family(const char* name, const char* letters);

enum font_style { style_regular = 0, style_bold = 1 };
// The family at a size in pixels (the em height) and a style; null when that cannot be made (a
// private family without that style, say).
font* font_create(const font_family* family, float pixel_size, font_style style);
void font_free(font* f);

enum text_align { align_near = 0, align_centre = 1, align_far = 2 };
// Text in the layout rectangle: horizontally aligned, vertically centred, word-wrapped to the width
// with line breaks honoured, trimmed with an ellipsis character where it does not fit.
void gfx_draw_text(gfx* g, const char* text, float x, float y, float width, float height, const font* f,
                   argb colour, text_align align);
// Width in pixels of the text set on one line (no wrapping) in a layout box of the given size.
float text_width(const char* text, const font* f, float box_width, float box_height);
