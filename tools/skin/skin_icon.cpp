// The program icon: a gold "K" on a dark rounded square with a thin gold rim, drawn anew for each
// size: the Windows icon file holds 16, 32, 48 and 256, and every size of the freedesktop icon
// theme (16 to 256) is a PNG of its own for Linux desktops. The small ones use a letter built from
// pixel-aligned strokes so nothing turns into a hairline; the large ones the title face's bold K,
// engraved like the logo.
#include "skin_art.h"

#include <algorithm>
#include <cmath>

namespace {

cairo_pattern_t* gold_pattern(double top, double bottom) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, top, 0, bottom);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.984, 0.902, 0.69);
  cairo_pattern_add_color_stop_rgb(g, 0.45, 0.91, 0.776, 0.416);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.612, 0.486, 0.278);
  return g;
}

// Per size: margin of the square, corner radius, rim width.
struct icon_metrics {
  int size;
  double margin, radius, rim;
};

void paint_plate(cairo_t* cr, const icon_metrics& m) {
  double s = m.size, x = m.margin, w = s - 2 * m.margin;
  // Dark body with a warm light from above.
  cairo_pattern_t* body = cairo_pattern_create_radial(s / 2, s * 0.3, 0, s / 2, s * 0.3, s * 0.75);
  cairo_pattern_add_color_stop_rgb(body, 0, 0.259, 0.165, 0.082);
  cairo_pattern_add_color_stop_rgb(body, 1, 0.078, 0.047, 0.016);
  rounded_rect(cr, x, x, w, w, m.radius);
  cairo_set_source(cr, body);
  cairo_fill(cr);
  cairo_pattern_destroy(body);
  // The gold rim, inside the square's edge.
  double inset = x + m.rim / 2;
  rounded_rect(cr, inset, inset, s - 2 * inset, s - 2 * inset, std::max(0.5, m.radius - m.rim / 2));
  cairo_pattern_t* rim = gold_pattern(x, s - x);
  cairo_set_source(cr, rim);
  cairo_set_line_width(cr, m.rim);
  cairo_stroke(cr);
  cairo_pattern_destroy(rim);
  if (m.size >= 48) {
    // A dark line inside the rim sets it off from the body.
    double in2 = x + m.rim + m.rim * 0.4;
    rounded_rect(cr, in2, in2, s - 2 * in2, s - 2 * in2, std::max(0.5, m.radius - m.rim * 1.4));
    cairo_set_source_rgba(cr, 0.03, 0.02, 0.01, 0.7);
    cairo_set_line_width(cr, m.rim * 0.6);
    cairo_stroke(cr);
  }
}

// Where the strokes of the small K lie: stroke width u, the letter's top and bottom, the stem's
// left edge and the arms' right end, all whole pixels.
struct small_k {
  int size;
  double u, top, bottom, stem_x, right;
};
const small_k small_ks[] = {
    {16, 2, 3, 13, 4, 12}, {22, 2, 4, 18, 6, 16}, {24, 2, 5, 19, 6, 18}, {32, 3, 7, 25, 9, 24}};

// A K of whole-pixel strokes for the sizes up to 32 px: stem and two arms of width u.
void paint_small_k(cairo_t* cr, const small_k& k) {
  double u = k.u, top = k.top, bottom = k.bottom, stem_x = k.stem_x, right = k.right;
  double mid = (top + bottom) / 2;
  cairo_pattern_t* gold = gold_pattern(top, bottom);
  cairo_set_source(cr, gold);
  cairo_rectangle(cr, stem_x, top, u, bottom - top);
  cairo_fill(cr);
  cairo_set_line_width(cr, u);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  // Arms from the stem's middle to the corners, clipped to the letter's height.
  cairo_save(cr);
  cairo_rectangle(cr, stem_x + u, top, right - stem_x - u, bottom - top);
  cairo_clip(cr);
  cairo_move_to(cr, stem_x + u * 0.6, mid + u * 0.3);
  cairo_line_to(cr, right + u * 0.2, top - u * 0.2);
  cairo_move_to(cr, stem_x + u * 1.6, mid - u * 0.4);
  cairo_line_to(cr, right + u * 0.2, bottom + u * 0.2);
  cairo_stroke(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(gold);
}

// The title face's bold K, centred on its ink, with outline, engraved top edge and shadow.
void paint_font_k(cairo_t* cr, const icon_metrics& m, const title_fonts& f) {
  double s = m.size;
  double font_size = s * 0.86;
  cairo_set_font_face(cr, f.bold);
  cairo_set_font_size(cr, font_size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "K", &e);
  double x = std::round((s - e.width) / 2 - e.x_bearing);
  double y = std::round((s - e.height) / 2 - e.y_bearing);
  double unit = s / 48.0;
  auto k_path = [&](double dy) {
    cairo_new_path(cr);
    text_path_tracked(cr, f.bold, font_size, "K", x, y + dy, 0);
  };
  // Shadow.
  cairo_push_group(cr);
  k_path(unit * 1.5);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_fill(cr);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  k_path(0);
  cairo_set_source_rgba(cr, 0.078, 0.047, 0.016, 1);
  cairo_set_line_width(cr, std::max(1.0, unit * 1.6));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_pattern_t* gold = gold_pattern(y + e.y_bearing, y + e.y_bearing + e.height);
  k_path(0);
  cairo_set_source(cr, gold);
  cairo_fill(cr);
  cairo_pattern_destroy(gold);
  if (m.size >= 256) {
    cairo_push_group(cr);
    k_path(0);
    cairo_set_source_rgba(cr, 1, 0.97, 0.86, 0.8);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
    k_path(unit * 0.6);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
  }
}

cairo_surface_t* draw_icon(const icon_metrics& m, const title_fonts& f) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m.size, m.size);
  cairo_t* cr = cairo_create(s);
  paint_plate(cr, m);
  const small_k* small = nullptr;
  for (const small_k& k : small_ks)
    if (k.size == m.size) small = &k;
  if (small) {
    paint_small_k(cr, *small);
  } else {
    paint_font_k(cr, m, f);
  }
  cairo_destroy(cr);
  return s;
}

// Per size: margin, corner radius and rim, in proportion from 48 px up.
const icon_metrics all_sizes[] = {{16, 0, 3, 1},       {22, 0, 4, 1},      {24, 0, 4, 1},     {32, 0, 5, 1},
                                  {48, 1, 8, 1.5},     {64, 2, 10, 2},     {128, 4, 20, 2.5}, {256, 8, 40, 5}};

const icon_metrics& metrics_of(int size) {
  for (const icon_metrics& m : all_sizes)
    if (m.size == size) return m;
  return all_sizes[0];
}

// The Windows icon file: 16, 32 and 48 px as plain DIBs, which every icon reader takes, and
// 256 px as PNG, what Windows expects at that size.
int write_ico(const std::string& path, const title_fonts& f) {
  const int sizes[] = {16, 32, 48, 256};
  std::vector<std::vector<uint8_t>> images;
  for (int size : sizes) {
    cairo_surface_t* s = draw_icon(metrics_of(size), f);
    std::vector<uint8_t> bytes;
    int failed = size == 256 ? png_encode(s, bytes) : (bytes = dib_encode(s), 0);
    cairo_surface_destroy(s);
    if (failed) return 1;
    images.push_back(std::move(bytes));
  }
  std::vector<uint8_t> b;
  put_u16(b, 0);
  put_u16(b, 1);  // icon
  put_u16(b, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    int size = sizes[i];
    b.push_back(size >= 256 ? 0 : size);
    b.push_back(size >= 256 ? 0 : size);
    b.push_back(0);
    b.push_back(0);
    put_u16(b, 1);
    put_u16(b, 32);
    put_u32(b, static_cast<uint32_t>(images[i].size()));
    put_u32(b, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& img : images) b.insert(b.end(), img.begin(), img.end());
  return file_write(path, b);
}

}  // namespace

int make_icon(const std::string& res_dir, const title_fonts& f) {
  // res/icons/<size>.png: the program builds them in and installs them into the user's icon theme.
  for (const icon_metrics& m : all_sizes) {
    cairo_surface_t* s = draw_icon(m, f);
    int failed = png_write(s, res_dir + "/icons/" + std::to_string(m.size) + ".png");
    cairo_surface_destroy(s);
    if (failed) return 1;
  }
  return write_ico(res_dir + "/icon.ico", f);
}
