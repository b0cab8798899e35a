// The logo (234 x 78): "KALDRO" engraved in gold in the title face, "ORVANTH" under it between two
// small flourishes; and its mask, the letters' own coverage, where the moving shine may fall.
#include "skin_art.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int W = 234, H = 78;
constexpr double title_size = 47, title_tracking = 4.5, title_baseline = 45;
constexpr double sub_size = 12, sub_tracking = 6.2, sub_baseline = 65;
const char* const title = "KALDRO";
const char* const subtitle = "ORVANTH";

double title_x(cairo_t* cr, const title_fonts& f) {
  return std::round((W - text_width_tracked(cr, f.regular, title_size, title, title_tracking)) / 2);
}

double subtitle_x(cairo_t* cr, const title_fonts& f) {
  return std::round((W - text_width_tracked(cr, f.bold, sub_size, subtitle, sub_tracking)) / 2);
}

void title_path(cairo_t* cr, const title_fonts& f, double dy) {
  text_path_tracked(cr, f.regular, title_size, title, title_x(cr, f), title_baseline + dy, title_tracking);
}

void subtitle_path(cairo_t* cr, const title_fonts& f, double dy) {
  text_path_tracked(cr, f.bold, sub_size, subtitle, subtitle_x(cr, f), sub_baseline + dy, sub_tracking);
}

// Light gold at the top of the capitals, gold, a darker metal line just under the middle, bronze.
cairo_pattern_t* gold_gradient(double top, double bottom) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, top, 0, bottom);
  auto stop = [&](double at, uint32_t rgb) {
    rgba c = rgba_hex(rgb);
    cairo_pattern_add_color_stop_rgb(g, at, c.r, c.g, c.b);
  };
  stop(0.0, 0xFBE6B0);
  stop(0.2, 0xF6DA9B);
  stop(0.5, 0xE8C66A);
  stop(0.56, 0xC49C52);
  stop(0.85, 0x9C7C47);
  stop(1.0, 0xB08C50);
  return g;
}

// The two flourishes beside the subtitle: a line fading outward ending in a diamond.
void flourishes(cairo_t* cr, const title_fonts& f) {
  double x0 = subtitle_x(cr, f) - 8;
  double x1 = W - x0;
  double y = sub_baseline - 4.5;
  for (int side = 0; side < 2; ++side) {
    double inner = side == 0 ? x0 : x1;
    double dir = side == 0 ? -1 : 1;
    double outer = inner + dir * 34;
    cairo_pattern_t* g = cairo_pattern_create_linear(inner, 0, outer, 0);
    cairo_pattern_add_color_stop_rgba(g, 0, 0.91, 0.78, 0.42, 0.95);
    cairo_pattern_add_color_stop_rgba(g, 1, 0.91, 0.78, 0.42, 0.0);
    cairo_rectangle(cr, std::min(inner, outer), y, 34, 1);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgba(cr, 0.96, 0.85, 0.61, 1);
    double cx = inner + dir * 1.5;
    cairo_move_to(cr, cx - 2.5, y + 0.5);
    cairo_line_to(cr, cx, y - 2);
    cairo_line_to(cr, cx + 2.5, y + 0.5);
    cairo_line_to(cr, cx, y + 3);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

void paint_logo(cairo_t* cr, const title_fonts& f) {
  // Soft shadow two pixels below everything.
  cairo_surface_t* shadow = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* sc = cairo_create(shadow);
  cairo_set_source_rgba(sc, 0.02, 0.01, 0.0, 0.85);
  title_path(sc, f, 2);
  subtitle_path(sc, f, 2);
  cairo_fill_preserve(sc);
  cairo_set_line_width(sc, 2.5);
  cairo_stroke(sc);
  cairo_destroy(sc);
  blur_surface(shadow, 4);
  cairo_set_source_surface(cr, shadow, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(shadow);

  // The 1 px dark outline: a stroke under the fill, 1 px wider each side than the thickened body.
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  title_path(cr, f, 0);
  cairo_set_source_rgba(cr, 0.118, 0.071, 0.031, 1);
  cairo_set_line_width(cr, 2.8);
  cairo_stroke(cr);

  // The gold body, thickened a little so the regular weight reads as a title.
  double cap_top = title_baseline - 31;
  cairo_pattern_t* gold = gold_gradient(cap_top, title_baseline);
  title_path(cr, f, 0);
  cairo_set_source(cr, gold);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  cairo_pattern_destroy(gold);

  // Engraving: a light line along the inner top edges and a dark one along the inner bottom edges
  // (each the letters minus themselves shifted by one pixel).
  for (int edge = 0; edge < 2; ++edge) {
    cairo_push_group(cr);
    title_path(cr, f, 0);
    if (edge == 0) {
      cairo_set_source_rgba(cr, 1.0, 0.97, 0.86, 0.85);
    } else {
      cairo_set_source_rgba(cr, 0.30, 0.19, 0.08, 0.55);
    }
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
    title_path(cr, f, edge == 0 ? 1.0 : -1.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
  }

  // The subtitle: dark edge, then gold.
  subtitle_path(cr, f, 0);
  cairo_set_source_rgba(cr, 0.08, 0.05, 0.02, 0.9);
  cairo_set_line_width(cr, 1.8);
  cairo_stroke(cr);
  cairo_pattern_t* sub_gold = cairo_pattern_create_linear(0, sub_baseline - 9, 0, sub_baseline);
  cairo_pattern_add_color_stop_rgb(sub_gold, 0, 0.965, 0.855, 0.608);
  cairo_pattern_add_color_stop_rgb(sub_gold, 1, 0.82, 0.66, 0.36);
  subtitle_path(cr, f, 0);
  cairo_set_source(cr, sub_gold);
  cairo_fill(cr);
  cairo_pattern_destroy(sub_gold);
  flourishes(cr, f);
}

}  // namespace

int make_logo(const std::string& res_dir, const title_fonts& f) {
  cairo_surface_t* logo = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(logo);
  paint_logo(cr, f);
  cairo_destroy(cr);
  int rc = png_write(logo, res_dir + "/skin/logo.png");
  cairo_surface_destroy(logo);
  if (rc != 0) return rc;

  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cr = cairo_create(mask);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  title_path(cr, f, 0);
  subtitle_path(cr, f, 0);
  cairo_fill(cr);
  cairo_destroy(cr);
  rc = png_write(mask, res_dir + "/skin/logo_mask.png");
  cairo_surface_destroy(mask);
  return rc;
}
