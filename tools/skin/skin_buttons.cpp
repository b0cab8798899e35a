// The window buttons (34 x 32): close, minimise and settings glyphs as parchment strokes, and for
// hover the same glyph on a rounded plate, as the drawn buttons look but crisper.
#include "skin_art.h"

#include <cmath>

namespace {

constexpr int W = 34, H = 32;
constexpr double stroke = 1.5;

enum class glyph { close, minimise, gear };

// Strokes sit on the pixel grid: a 1.5 px horizontal line covers one row fully and half the next
// (the same half for every line, so the three of ≡ look alike).
void glyph_path(cairo_t* cr, glyph g) {
  switch (g) {
    case glyph::close:
      cairo_move_to(cr, 12.25, 11.25);
      cairo_line_to(cr, 21.75, 20.75);
      cairo_move_to(cr, 21.75, 11.25);
      cairo_line_to(cr, 12.25, 20.75);
      break;
    case glyph::minimise:
      cairo_move_to(cr, 11, 16.75);
      cairo_line_to(cr, 23, 16.75);
      break;
    case glyph::gear:
      for (double y : {10.75, 15.75, 20.75}) {
        cairo_move_to(cr, 11, y);
        cairo_line_to(cr, 23, y);
      }
      break;
  }
}

void paint_glyph(cairo_t* cr, glyph g, bool on_plate) {
  cairo_set_line_width(cr, stroke);
  cairo_set_line_cap(cr, g == glyph::close ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  // A soft dark shade one pixel lower keeps the glyph clear on any background.
  cairo_save(cr);
  cairo_translate(cr, 0, 1);
  glyph_path(cr, g);
  cairo_set_source_rgba(cr, 0.03, 0.02, 0.01, on_plate ? 0.4 : 0.5);
  cairo_stroke(cr);
  cairo_restore(cr);
  glyph_path(cr, g);
  cairo_set_rgba(cr, rgba_hex(0xF3E5BF));
  cairo_stroke(cr);
}

// The hover plate: the fill colour with a touch of light at the top, a lighter inner top line and
// a darker rim.
void paint_plate(cairo_t* cr, uint32_t fill) {
  rgba base = rgba_hex(fill);
  rgba top = rgba_mix(base, rgba_hex(0xFFFFFF), 0.10);
  rgba bottom = rgba_mix(base, rgba_hex(0x000000), 0.14);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, H);
  cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
  rounded_rect(cr, 0, 0, W, H, 4);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  rounded_rect(cr, 0.5, 0.5, W - 1, H - 1, 3.5);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.28);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_move_to(cr, 3.5, 1.5);
  cairo_line_to(cr, W - 3.5, 1.5);
  cairo_set_source_rgba(cr, 1, 0.92, 0.75, 0.22);
  cairo_stroke(cr);
}

int write_button(const std::string& path, glyph g, int plate_colour) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(s);
  if (plate_colour >= 0) paint_plate(cr, static_cast<uint32_t>(plate_colour));
  paint_glyph(cr, g, plate_colour >= 0);
  cairo_destroy(cr);
  int rc = png_write(s, path);
  cairo_surface_destroy(s);
  return rc;
}

}  // namespace

int make_window_buttons(const std::string& res_dir) {
  const struct {
    const char* name;
    glyph g;
    int plate;
  } buttons[] = {{"close", glyph::close, 0xA23A2A}, {"min", glyph::minimise, 0x5A4424}, {"gear", glyph::gear, 0x5A4424}};
  for (const auto& b : buttons) {
    std::string base = res_dir + "/skin/" + b.name;
    if (write_button(base + "_normal.png", b.g, -1) != 0) return 1;
    if (write_button(base + "_hover.png", b.g, b.plate) != 0) return 1;
  }
  return 0;
}
