// What the two halves of the cairo surface share: the drawing context and the text system's
// start and stop (surface_text_posix.cpp).
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include "ui/surface.h"

struct gfx {
  cairo_t* cr;
  cairo_surface_t* target;
  // Added to shape coordinates: 0.5 in paint mode, where a pixel is centred on integer
  // coordinates, 0 in the outline-mask mode, where it spans from one integer to the next.
  double shape_offset;
};

// Owns the surface; null (and the surface released) unless it is a usable ARGB32 image whose
// rows are exactly width * 4 bytes apart, as the pixel interface promises.
bitmap* wrap_surface(cairo_surface_t* s);

// The cairo image surface that holds a bitmap's pixels (the window shows its frames through it).
cairo_surface_t* bitmap_cairo_surface(bitmap* b);

// The colour as the source of the next fill, stroke or text.
void set_source_argb(cairo_t* cr, argb c);

bool text_start(void);
void text_stop(void);

// What a toolkit widget needs to set its text in a family: the name its font map knows it by,
// and that font map (private families live in a map of their own; owned by the text system).
const char* family_name(const font_family* f);
PangoFontMap* family_font_map(const font_family* f);
