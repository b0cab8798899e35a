// The two mouse pointers (32 x 32, hot spot 2, 2) as Windows cursor files: a gold arrow with a
// dark outline that shows on light and dark alike; the press one a shade darker and one pixel
// nearer its tip, so a click visibly pushes it in.
#include "skin_art.h"

#include <cmath>

namespace {

constexpr int S = 32;
constexpr int hot_x = 2, hot_y = 2;

// The arrow, tip at the origin, in pixels.
void arrow_path(cairo_t* cr) {
  static const double pts[][2] = {{0, 0}, {0, 18.5}, {4.6, 14.4}, {7.9, 21.6}, {10.9, 20.3},
                                  {7.7, 13.2}, {13.6, 13.2}};
  cairo_move_to(cr, pts[0][0], pts[0][1]);
  for (const auto& p : pts) cairo_line_to(cr, p[0], p[1]);
  cairo_close_path(cr);
}

void paint_cursor(cairo_t* cr, double dx, double dy, double shade) {
  double ox = hot_x + 0.5 + dx, oy = hot_y + 0.5 + dy;
  // A soft shadow down and to the right.
  cairo_surface_t* shadow = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
  cairo_t* sc = cairo_create(shadow);
  cairo_translate(sc, ox + 1.5, oy + 1.5);
  arrow_path(sc);
  cairo_set_source_rgba(sc, 0, 0, 0, 0.5);
  cairo_fill(sc);
  cairo_destroy(sc);
  blur_surface(shadow, 3);
  cairo_set_source_surface(cr, shadow, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(shadow);

  cairo_save(cr);
  cairo_translate(cr, ox, oy);
  // Round joins keep the outline's tip within a pixel of the body's.
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Dark outline: a 2 px stroke under the body leaves 1 px outside.
  arrow_path(cr);
  cairo_set_source_rgba(cr, 0.08, 0.047, 0.016, 1);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // Gold body, lighter at the tip, and the light edge along its left side.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 8, 20);
  rgba light = rgba_mix(rgba_hex(0xFBE6B0), rgba_hex(0x000000), shade);
  rgba gold = rgba_mix(rgba_hex(0xE8C66A), rgba_hex(0x000000), shade);
  rgba bronze = rgba_mix(rgba_hex(0x9C7C47), rgba_hex(0x000000), shade);
  cairo_pattern_add_color_stop_rgb(g, 0, light.r, light.g, light.b);
  cairo_pattern_add_color_stop_rgb(g, 0.45, gold.r, gold.g, gold.b);
  cairo_pattern_add_color_stop_rgb(g, 1, bronze.r, bronze.g, bronze.b);
  arrow_path(cr);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_move_to(cr, 1.2, 3.2);
  cairo_line_to(cr, 1.2, 15.5);
  cairo_set_source_rgba(cr, 1, 0.97, 0.86, 0.55 * (1 - shade));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // A darker fold down the middle of the tail gives the body some depth.
  cairo_move_to(cr, 5.0, 15.4);
  cairo_line_to(cr, 8.6, 20.6);
  cairo_set_source_rgba(cr, 0.3, 0.2, 0.08, 0.45);
  cairo_stroke(cr);
  cairo_restore(cr);
}

int write_cursor(const std::string& path, double dx, double dy, double shade) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
  cairo_t* cr = cairo_create(s);
  paint_cursor(cr, dx, dy, shade);
  cairo_destroy(cr);
  std::vector<uint8_t> image = dib_encode(s);
  cairo_surface_destroy(s);
  // Cursor directory: reserved, type 2 (cursor), one entry; the entry's planes and bit-count
  // fields hold the hot spot.
  std::vector<uint8_t> b;
  put_u16(b, 0);
  put_u16(b, 2);
  put_u16(b, 1);
  b.push_back(S);
  b.push_back(S);
  b.push_back(0);
  b.push_back(0);
  put_u16(b, hot_x);
  put_u16(b, hot_y);
  put_u32(b, static_cast<uint32_t>(image.size()));
  put_u32(b, 22);
  b.insert(b.end(), image.begin(), image.end());
  return file_write(path, b);
}

}  // namespace

int make_cursors(const std::string& res_dir) {
  if (write_cursor(res_dir + "/skin/cursor_normal.cur", 0, 0, 0) != 0) return 1;
  return write_cursor(res_dir + "/skin/cursor_press.cur", -1, -1, 0.16);
}
