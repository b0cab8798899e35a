// The drawing surface over cairo image surfaces: bitmaps, PNG, shapes and images. Text and fonts
// are in surface_text_posix.cpp.
#include "ui/surface_posix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/buf.h"
#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "ui/disc.h"

struct bitmap {
  cairo_surface_t* surface;   // CAIRO_FORMAT_ARGB32: premultiplied, native-endian 0xAARRGGBB
};

bool surface_start(void) { return text_start(); }

void surface_stop(void) { text_stop(); }

// --- bitmaps -------------------------------------------------------------------------------------

bitmap* wrap_surface(cairo_surface_t* s) {
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_stride(s) != cairo_image_surface_get_width(s) * 4) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  bitmap* b = (bitmap*)must_alloc(sizeof(bitmap));
  b->surface = s;
  return b;
}

bitmap* bitmap_create(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  // cairo zero-fills new image surfaces.
  return wrap_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

struct png_reader {
  const uint8_t* at;
  size_t left;
};

static cairo_status_t read_png_bytes(void* closure, unsigned char* data, unsigned int length) {
  png_reader* r = (png_reader*)closure;
  if (length > r->left) return CAIRO_STATUS_READ_ERROR;
  memcpy(data, r->at, length);
  r->at += length;
  r->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

bitmap* bitmap_decode_png(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return nullptr;
  png_reader reader = {bytes, size};
  cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(read_png_bytes, &reader);
  if (cairo_surface_status(decoded) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(decoded);
    return nullptr;
  }
  // cairo hands back RGB24 for PNGs without alpha (and may pick other formats): redraw into ARGB32.
  bitmap* b = bitmap_create(cairo_image_surface_get_width(decoded), cairo_image_surface_get_height(decoded));
  if (b) {
    cairo_t* cr = cairo_create(b->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, decoded, 0, 0);
    cairo_paint(cr);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(b->surface);
    if (!ok) {
      bitmap_free(b);
      b = nullptr;
    }
  }
  cairo_surface_destroy(decoded);
  return b;
}

void bitmap_free(bitmap* b) {
  if (!b) return;
  cairo_surface_destroy(b->surface);
  free(b);
}

int bitmap_width(const bitmap* b) { return cairo_image_surface_get_width(b->surface); }

int bitmap_height(const bitmap* b) { return cairo_image_surface_get_height(b->surface); }

uint32_t* bitmap_lock(bitmap* b) {
  cairo_surface_flush(b->surface);
  return (uint32_t*)cairo_image_surface_get_data(b->surface);
}

void bitmap_unlock(bitmap* b) { cairo_surface_mark_dirty(b->surface); }

cairo_surface_t* bitmap_cairo_surface(bitmap* b) { return b->surface; }

static cairo_status_t write_png_bytes(void* closure, const unsigned char* data, unsigned int length) {
  buf_append((byte_buf*)closure, data, length);
  return CAIRO_STATUS_SUCCESS;
}

// The PNG is made in memory and written in one atomic step, so a failure leaves no partial file.
bool bitmap_save_png(bitmap* b, const char* path, bool opaque) {
  if (!b || !path || !*path) return false;
  // Like any image writer, into an existing folder only (the atomic write would create it).
  char* parent = path_parent(path);
  bool folder_ok = !*parent || is_folder(parent);
  free(parent);
  if (!folder_ok) return false;

  cairo_surface_t* source = b->surface;
  if (opaque) {
    // RGB24 keeps the stored colour bits and drops alpha, as a window shows the picture.
    source = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap_width(b), bitmap_height(b));
    cairo_t* cr = cairo_create(source);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, b->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  byte_buf png = {};
  bool ok = cairo_surface_write_to_png_stream(source, write_png_bytes, &png) == CAIRO_STATUS_SUCCESS &&
            write_file_atomic(path, png.data, png.len);
  buf_free(&png);
  if (source != b->surface) cairo_surface_destroy(source);
  return ok;
}

// --- drawing -------------------------------------------------------------------------------------

gfx* gfx_begin(bitmap* target, gfx_mode mode) {
  if (!target) return nullptr;
  cairo_t* cr = cairo_create(target->surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return nullptr;
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  // The alternate fill rule of the Windows drawing library.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  gfx* g = (gfx*)must_alloc(sizeof(gfx));
  g->cr = cr;
  g->target = target->surface;
  g->shape_offset = mode == gfx_paint ? 0.5 : 0.0;
  return g;
}

void gfx_end(gfx* g) {
  if (!g) return;
  cairo_destroy(g->cr);
  cairo_surface_flush(g->target);
  free(g);
}

void gfx_clip(gfx* g, int x, int y, int width, int height) {
  cairo_reset_clip(g->cr);
  cairo_rectangle(g->cr, x, y, width > 0 ? width : 0, height > 0 ? height : 0);
  cairo_clip(g->cr);
}

void gfx_reset_clip(gfx* g) { cairo_reset_clip(g->cr); }

void gfx_draw_image(gfx* g, const bitmap* image, int x, int y, int width, int height) {
  if (!image || width <= 0 || height <= 0) return;
  int iw = bitmap_width(image), ih = bitmap_height(image);
  cairo_t* cr = g->cr;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, (double)width / iw, (double)height / ih);
  cairo_set_source_surface(cr, image->surface, 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  // A 1:1 draw is an exact copy. Scaled images: cairo's GOOD filter interpolates bilinearly when
  // enlarging and averages boxes when shrinking (its BEST barely blends when enlarging). Edge
  // pixels are extended so the borders do not fade.
  cairo_pattern_set_filter(p, width == iw && height == ih ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, iw, ih);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Colours come straight (not premultiplied), as cairo takes them.
static double channel(argb c, int shift) { return ((c >> shift) & 0xFF) / 255.0; }

void set_source_argb(cairo_t* cr, argb c) {
  cairo_set_source_rgba(cr, channel(c, 16), channel(c, 8), channel(c, 0), channel(c, 24));
}

static void add_stop(cairo_pattern_t* p, double offset, argb c) {
  cairo_pattern_add_color_stop_rgba(p, offset, channel(c, 16), channel(c, 8), channel(c, 0), channel(c, 24));
}

// Shapes are built and painted inside begin_shape / end_shape, which apply the mode's offset.
static void begin_shape(gfx* g) {
  cairo_save(g->cr);
  cairo_translate(g->cr, g->shape_offset, g->shape_offset);
  cairo_new_path(g->cr);
}

static void end_shape(gfx* g) { cairo_restore(g->cr); }

// Fills the current path; a gradient spans the shape's own rectangle from y to y + height.
static void fill_path(gfx* g, float y, float height, gfx_fill fill) {
  cairo_t* cr = g->cr;
  if (fill.top == fill.bottom) {
    set_source_argb(cr, fill.top);
    cairo_fill(cr);
    return;
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + height);
  add_stop(p, 0, fill.top);
  add_stop(p, 1, fill.bottom);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

static void stroke_path(gfx* g, argb colour, float pen_width) {
  set_source_argb(g->cr, colour);
  cairo_set_line_width(g->cr, pen_width);
  cairo_stroke(g->cr);
}

void gfx_fill_rect(gfx* g, float x, float y, float width, float height, gfx_fill fill) {
  begin_shape(g);
  cairo_rectangle(g->cr, x, y, width, height);
  fill_path(g, y, height, fill);
  end_shape(g);
}

static void rounded_path(cairo_t* cr, float x, float y, float width, float height, float radius) {
  double r = radius;
  cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  cairo_arc(cr, x + width - r, y + r, r, 1.5 * M_PI, 2 * M_PI);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, 0.5 * M_PI);
  cairo_arc(cr, x + r, y + height - r, r, 0.5 * M_PI, M_PI);
  cairo_close_path(cr);
}

void gfx_fill_rounded(gfx* g, float x, float y, float width, float height, float radius, gfx_fill fill) {
  begin_shape(g);
  rounded_path(g->cr, x, y, width, height, radius);
  fill_path(g, y, height, fill);
  end_shape(g);
}

void gfx_stroke_rounded(gfx* g, float x, float y, float width, float height, float radius, argb colour,
                        float pen_width) {
  begin_shape(g);
  rounded_path(g->cr, x, y, width, height, radius);
  stroke_path(g, colour, pen_width);
  end_shape(g);
}

void gfx_line(gfx* g, float x1, float y1, float x2, float y2, argb colour, float pen_width) {
  begin_shape(g);
  cairo_move_to(g->cr, x1, y1);
  cairo_line_to(g->cr, x2, y2);
  stroke_path(g, colour, pen_width);
  end_shape(g);
}

// A degenerate scale would put the context into an error state for good: flat ellipses are skipped.
static bool ellipse_path(cairo_t* cr, float x, float y, float width, float height) {
  if (!(width > 0 && height > 0)) return false;
  cairo_save(cr);
  cairo_translate(cr, x + width / 2.0, y + height / 2.0);
  cairo_scale(cr, width / 2.0, height / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);   // the path stays; the pen is not scaled
  return true;
}

static bool fill_small_disc(gfx* g, float x, float y, float size, argb colour) {
  if (!(size > 0) || size > small_disc_max) return false;
  double clip_left, clip_top, clip_right, clip_bottom;
  cairo_clip_extents(g->cr, &clip_left, &clip_top, &clip_right, &clip_bottom);
  int width = cairo_image_surface_get_width(g->target), height = cairo_image_surface_get_height(g->target);
  int_rect bounds = {std::max(0, (int)std::ceil(clip_left)), std::max(0, (int)std::ceil(clip_top)),
                     std::min(width, (int)std::floor(clip_right)), std::min(height, (int)std::floor(clip_bottom))};
  if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) return true;
  double radius = size / 2.0;
  cairo_surface_flush(g->target);
  int_rect r = blend_disc((uint32_t*)cairo_image_surface_get_data(g->target), width, bounds,
                          x + radius + g->shape_offset, y + radius + g->shape_offset, radius, colour);
  if (r.left < r.right && r.top < r.bottom) {
    cairo_surface_mark_dirty_rectangle(g->target, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  return true;
}

void gfx_fill_ellipse(gfx* g, float x, float y, float width, float height, argb colour) {
  if (width == height && fill_small_disc(g, x, y, width, colour)) return;
  begin_shape(g);
  if (ellipse_path(g->cr, x, y, width, height)) fill_path(g, y, height, {colour, colour});
  end_shape(g);
}

void gfx_stroke_ellipse(gfx* g, float x, float y, float width, float height, argb colour, float pen_width) {
  begin_shape(g);
  if (ellipse_path(g->cr, x, y, width, height)) stroke_path(g, colour, pen_width);
  end_shape(g);
}
