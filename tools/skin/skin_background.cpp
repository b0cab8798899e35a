// The window background (960 x 600): ridges receding into a warm haze under a low moon, an ember
// glow rising behind the near ridges, dark calm bands at the top and bottom with gold rules at
// y = 44 and y = 488, a vignette and a fine grain. Painted in floating point and dithered once at
// the end, so no gradient bands.
#include "skin_art.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int W = 960, H = 600;

struct canvas {
  std::vector<double> px = std::vector<double>(W * H * 3);
  double* at(int x, int y) { return &px[(static_cast<size_t>(y) * W + x) * 3]; }
};

struct colour {
  double r, g, b;
};

colour hex(uint32_t rgb) { return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0}; }
colour mix(colour a, colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
colour add(colour a, colour b, double k) { return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k}; }
colour scale(colour a, double k) { return {a.r * k, a.g * k, a.b * k}; }

void blend(double* p, colour c, double t) {
  p[0] += (c.r - p[0]) * t;
  p[1] += (c.g - p[1]) * t;
  p[2] += (c.b - p[2]) * t;
}

// The light sources: a low moon in the open area at the left, the ember glow below it.
constexpr double moon_x = 262, moon_y = 196, moon_r = 34;
constexpr double glow_x = 300, glow_y = 330;
constexpr double ember_x = 290, ember_y = 500;

double ellipse_falloff(double x, double y, double cx, double cy, double rx, double ry) {
  double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return std::exp(-(dx * dx + dy * dy));
}

// The ember light at a point: strongest low in the valley at the left, nothing at the right.
double ember_at(double x, double y) { return ellipse_falloff(x, y, ember_x, ember_y, 380, 150); }

colour sky_at(const noise_table& clouds, double x, double y) {
  // Vertical: deep brown above, warming toward the horizon.
  static const struct {
    double y;
    uint32_t c;
  } stops[] = {{0, 0x0E0803}, {110, 0x1A1007}, {220, 0x33200F}, {300, 0x553418}, {360, 0x6E421E}};
  colour c = hex(stops[4].c);
  for (int i = 0; i < 4; ++i) {
    if (y < stops[i + 1].y) {
      double t = smoothstep(stops[i].y, stops[i + 1].y, y);
      c = mix(hex(stops[i].c), hex(stops[i + 1].c), t);
      break;
    }
  }
  // The warm haze around the horizon, centred left so the news panel side stays dim.
  c = add(c, hex(0x9A5A26), 0.40 * ellipse_falloff(x, y, glow_x, glow_y, 420, 170));
  // Drifting haze streaks, lit by the moon and the haze.
  double n = noise_fbm_2d(clouds, x / 240.0, y / 26.0, 4);
  double lit = 0.35 + 0.65 * ellipse_falloff(x, y, moon_x, moon_y + 60, 340, 170);
  c = add(c, hex(0x8A6236), std::max(0.0, n - 0.05) * 0.22 * lit * smoothstep(60, 160, y));
  // The moon: a pale disc with a soft edge, a near halo and a wide one.
  double d = std::hypot(x - moon_x, y - moon_y);
  double disc = smoothstep(moon_r + 1.0, moon_r - 1.0, d);
  // Limb-darkened, with faint markings.
  double limb = std::sqrt(clamp01(1 - (d / moon_r) * (d / moon_r)));
  double surface = 0.86 + 0.10 * limb + 0.06 * noise_fbm_2d(clouds, x / 8.0 + 50, y / 8.0, 3);
  c = add(c, hex(0xB89A66), 0.16 * std::exp(-std::pow(d / 55.0, 2)));
  c = add(c, hex(0x7A5A34), 0.22 * std::exp(-std::pow(d / 180.0, 2)));
  c = mix(c, scale(hex(0xEED39A), surface), 0.76 * disc);
  // A thin cloud drifts across the lower part of the disc.
  double veil = smoothstep(0.1, 0.5, noise_fbm_2d(clouds, x / 70.0 + 9, y / 5.0, 2)) * smoothstep(moon_y, moon_y + 24, y);
  c = mix(c, hex(0x7A5430), 0.3 * disc * veil);
  return c;
}

struct ridge_layer {
  double base;       // mean crest line
  double amp;        // crest height variation
  double scale;      // horizontal feature size in pixels
  uint64_t seed;
  uint32_t body;     // silhouette colour at the crest
  uint32_t mist;     // mist colour in the valley below it
  double mist_amount;
  double ember;      // how much of the ember glow lights this layer's mist
  double rim;        // gold light along the crest
};

// Crest height at x: rolling hills with sharp peaks (a ridged octave) on top.
double crest_at(const noise_table& t, const ridge_layer& l, double x) {
  double u = x / l.scale;
  double hills = noise_1d(t, u) * 0.55 + noise_1d(t, u * 2.1 + 3.3) * 0.25 + noise_1d(t, u * 4.3 + 7.1) * 0.12 +
                 noise_1d(t, u * 9.7 + 1.9) * 0.05 + noise_1d(t, u * 21.0 + 5.5) * 0.025;
  double ridged = 1 - std::fabs(noise_1d(t, u * 1.3 + 11.0));
  return l.base - l.amp * (hills + 0.5 * std::pow(ridged, 2.5));
}

// A distant keep on a ridge: towers with pointed roofs and a wall between, as coverage (0..1)
// over the whole picture, drawn by cairo for clean anti-aliased edges.
std::vector<double> keep_coverage(double cx, double ground) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  // x offset from the centre, width, wall height, roof height
  const double towers[][4] = {{-31, 7, 24, 9}, {-14, 9, 34, 13}, {0, 11, 47, 19}, {13, 7, 30, 11}, {27, 8, 21, 9}};
  for (const auto& t : towers) {
    double x = cx + t[0] - t[1] / 2, top = ground - t[2];
    cairo_rectangle(cr, x, top, t[1], t[2] + 8);
    cairo_move_to(cr, x - 1.2, top + 0.5);
    cairo_line_to(cr, x + t[1] / 2, top - t[3]);
    cairo_line_to(cr, x + t[1] + 1.2, top + 0.5);
    cairo_close_path(cr);
  }
  cairo_rectangle(cr, cx - 34, ground - 13, 68, 21);
  // Battlements along the wall.
  for (double x = cx - 33; x < cx + 32; x += 4) cairo_rectangle(cr, x, ground - 15, 2, 2);
  // A thin spire on the keep.
  cairo_rectangle(cr, cx - 0.5, ground - 47 - 19 - 6, 1, 8);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<double> cover(static_cast<size_t>(W) * H);
  const uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) cover[static_cast<size_t>(y) * W + x] = data[static_cast<size_t>(y) * stride + x] / 255.0;
  cairo_surface_destroy(s);
  return cover;
}

// One ridge layer over the picture; `extra` (optional) adds coverage of a silhouette standing on
// it, coloured like the layer.
void paint_ridge(canvas& cv, const ridge_layer& l, const std::vector<double>* extra = nullptr) {
  noise_table t = noise_table_make(l.seed);
  noise_table tex = noise_table_make(l.seed ^ 0x5151);
  colour body = hex(l.body), mist = hex(l.mist), ember = hex(0xC8502A), rim = hex(0xE8B868);
  // Mist lies in the valley: by height in the picture, not by distance from the local crest.
  double mist_top = l.base - l.amp * 0.9, mist_bottom = l.base + l.amp * 0.8 + 30;
  for (int x = 0; x < W; ++x) {
    double cx = x + 0.5;
    double top = crest_at(t, l, cx);
    double slope = (crest_at(t, l, cx + 0.5) - crest_at(t, l, cx - 0.5));
    double norm = std::sqrt(1 + slope * slope);
    // Crests facing the haze catch more light.
    double facing = clamp01(0.55 + 0.45 * (cx < glow_x ? slope : -slope) * 1.5);
    double near_glow = 0.35 + 0.65 * ellipse_falloff(cx, top, glow_x, glow_y, 460, 260);
    int y0 = extra ? 0 : std::max(0, static_cast<int>(std::floor(top - 2)));
    for (int y = y0; y < H; ++y) {
      double cy = y + 0.5;
      double ridge_cover = clamp01((cy - top) / norm + 0.5);
      double cover = extra ? std::max(ridge_cover, (*extra)[static_cast<size_t>(y) * W + x]) : ridge_cover;
      if (cover <= 0) continue;
      double depth = cy - top;
      double m = l.mist_amount * smoothstep(mist_top, mist_bottom, cy);
      colour c = mix(body, add(mist, ember, l.ember * ember_at(cx, cy)), m);
      c = scale(c, 1 + 0.05 * noise_fbm_2d(tex, cx / 40.0, cy / 14.0, 4));
      // What stands above the crest is far away: hazier than the ridge's own crest.
      if (ridge_cover < cover) c = mix(c, mist, 0.22 * (cover - ridge_cover) / cover);
      double rim_k = depth < -1 ? 0 : std::exp(-std::max(0.0, depth) / 1.3);
      c = add(c, rim, l.rim * facing * near_glow * rim_k);
      blend(cv.at(x, y), c, cover);
    }
  }
}

// A few lit windows in the keep, warm against the haze.
void paint_keep_windows(canvas& cv, double cx, double ground) {
  const int windows[][3] = {{-1, -37, 3}, {-15, -26, 2}, {12, -22, 2}, {-28, -17, 2}, {4, -27, 2}};
  colour lamp = hex(0xF2A654);
  for (const auto& w : windows) {
    int x = static_cast<int>(cx) + w[0], y = static_cast<int>(ground) + w[1];
    for (int dy = -3; dy < w[2] + 3; ++dy)
      for (int dx = -3; dx < 4; ++dx) {
        bool inside = dx == 0 && dy >= 0 && dy < w[2];
        double glow = inside ? 0.85 : 0.10 * std::exp(-(dx * dx + std::pow(dy - w[2] / 2.0, 2)) / 3.0);
        blend(cv.at(x + dx, y + dy), lamp, glow);
      }
  }
}

void paint_sky(canvas& cv) {
  noise_table clouds = noise_table_make(0x5EEDC10D);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      colour c = sky_at(clouds, x + 0.5, y + 0.5);
      double* p = cv.at(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
}

// Ember light in the air of the lower valley, between the middle and the near ridges.
void paint_ember_air(canvas& cv, double strength) {
  colour ember = hex(0xB8441E);
  for (int y = 300; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double* p = cv.at(x, y);
      double k = strength * ember_at(x + 0.5, y + 0.5);
      p[0] += ember.r * k, p[1] += ember.g * k, p[2] += ember.b * k;
    }
}

// The calm bands: the top bar and the bottom band go dark and quiet so the interface reads.
void paint_bands(canvas& cv) {
  noise_table tex = noise_table_make(0xBA4D);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double* p = cv.at(x, y);
      double cx = x + 0.5, cy = y + 0.5;
      // Behind the logo the bar fades out softly instead of ending in an edge through the letters.
      double soft = smoothstep(300, 230, cx);
      double hard_bar = y < 44 ? 0.82 : 0.0, soft_bar = 0.82 * (1 - smoothstep(30, 92, cy));
      double bar_k = hard_bar + (soft_bar - hard_bar) * soft;
      if (bar_k > 0) {
        colour bar = mix(hex(0x1A1007), hex(0x2A1A0C), clamp01(cy / 44.0));
        bar = scale(bar, 1 + 0.06 * noise_fbm_2d(tex, cx / 60.0, cy / 8.0, 4));
        blend(p, bar, bar_k);
      }
      if (y >= 44 && y < 64) {
        // A short shade under the bar.
        blend(p, hex(0x0E0803), 0.45 * (1 - smoothstep(44, 64, cy)) * (1 - soft));
      }
      if (y >= 488) {
        colour band = mix(hex(0x1A1007), hex(0x0E0803), smoothstep(488, 600, cy));
        band = scale(band, 1 + 0.07 * noise_fbm_2d(tex, cx / 70.0 + 40, cy / 10.0, 4));
        blend(p, band, 0.86);
      } else if (y >= 440) {
        blend(p, hex(0x120A04), 0.35 * smoothstep(440, 488, cy));
      }
    }
}

void paint_vignette(canvas& cv) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double dx = (x + 0.5 - 440) / 520.0, dy = (y + 0.5 - 300) / 340.0;
      double k = 1 - 0.55 * smoothstep(0.45, 1.35, std::sqrt(dx * dx + dy * dy));
      double* p = cv.at(x, y);
      p[0] *= k, p[1] *= k, p[2] *= k;
    }
}

// Rules, ornaments and the frame, drawn anti-aliased by cairo on a transparent layer and
// composited over the painting.
void paint_rules(canvas& cv) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(s);
  for (double ry : {44.0, 488.0}) {
    cairo_push_group(cr);
    // The rule fades toward the window edges and glows faintly at its middle.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, W, 0);
    cairo_pattern_add_color_stop_rgba(g, 0.0, 0.545, 0.416, 0.2, 0.30);
    cairo_pattern_add_color_stop_rgba(g, 0.25, 0.545, 0.416, 0.2, 0.75);
    cairo_pattern_add_color_stop_rgba(g, 0.5, 0.72, 0.56, 0.28, 0.95);
    cairo_pattern_add_color_stop_rgba(g, 0.75, 0.545, 0.416, 0.2, 0.75);
    cairo_pattern_add_color_stop_rgba(g, 1.0, 0.545, 0.416, 0.2, 0.30);
    cairo_rectangle(cr, 0, ry, W, 1);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // An engraved shade under it and a soft sheen above.
    cairo_rectangle(cr, 0, ry + 1, W, 1);
    cairo_set_source_rgba(cr, 0.03, 0.02, 0.01, 0.55);
    cairo_fill(cr);
    cairo_pattern_t* sheen = cairo_pattern_create_radial(W / 2.0, ry, 0, W / 2.0, ry, 260);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 0.91, 0.78, 0.42, 0.10);
    cairo_pattern_add_color_stop_rgba(sheen, 1, 0.91, 0.78, 0.42, 0);
    cairo_save(cr);
    cairo_translate(cr, 0, ry);
    cairo_scale(cr, 1, 0.02);
    cairo_translate(cr, 0, -ry);
    cairo_rectangle(cr, 0, ry - 200, W, 200);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(sheen);
    cairo_pop_group_to_source(cr);
    // The top rule starts right of the logo instead of running through its letters.
    cairo_pattern_t* fade = cairo_pattern_create_linear(ry < 100 ? 232 : 0, 0, ry < 100 ? 320 : 1, 0);
    cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, ry < 100 ? 0 : 1);
    cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 1);
    cairo_mask(cr, fade);
    cairo_pattern_destroy(fade);
  }
  // A small diamond on the top rule's middle, with ticks either side.
  cairo_set_source_rgba(cr, 0.91, 0.78, 0.42, 0.9);
  cairo_move_to(cr, 480, 40.5);
  cairo_line_to(cr, 484, 44.5);
  cairo_line_to(cr, 480, 48.5);
  cairo_line_to(cr, 476, 44.5);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.1, 0.06, 0.02, 1);
  cairo_arc(cr, 480, 44.5, 1.2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0.85, 0.7, 0.38, 0.7);
  for (double side : {-1.0, 1.0}) {
    cairo_arc(cr, 480 + side * 10, 44.5, 1.1, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  // The frame: a bronze edge with a dark line inside, as the drawn look has.
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, W - 1, H - 1);
  cairo_set_source_rgba(cr, 0.478, 0.353, 0.165, 0.95);
  cairo_stroke(cr);
  cairo_rectangle(cr, 1.5, 1.5, W - 3, H - 3);
  cairo_set_source_rgba(cr, 0.03, 0.02, 0.01, 0.6);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < H; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < W; ++x) {
      uint32_t v = row[x];
      double a = (v >> 24) / 255.0;
      if (a == 0) continue;
      double* p = cv.at(x, y);
      // Premultiplied over.
      p[0] = ((v >> 16) & 0xFF) / 255.0 + p[0] * (1 - a);
      p[1] = ((v >> 8) & 0xFF) / 255.0 + p[1] * (1 - a);
      p[2] = (v & 0xFF) / 255.0 + p[2] * (1 - a);
    }
  }
  cairo_surface_destroy(s);
}

// Fine film grain: one luminance value per pixel, triangular, about +-1.5 levels, added while
// quantising to 8 bits; it also dithers every gradient.
cairo_surface_t* quantise_with_grain(canvas& cv) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  rng g{0x6A41A};
  for (int y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < W; ++x) {
      double n = (rng_unit(g) + rng_unit(g) - 1) * 1.5;
      const double* p = cv.at(x, y);
      uint32_t c[3];
      for (int i = 0; i < 3; ++i) {
        double v = std::floor(clamp01(p[i]) * 255 + n + 0.5);
        c[i] = static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      row[x] = 0xFF000000u | c[0] << 16 | c[1] << 8 | c[2];
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

int make_background(const std::string& res_dir) {
  canvas cv;
  paint_sky(cv);
  // Far to near: hazy and warm far away, dark and sharp close by.
  const ridge_layer layers[] = {
      {300, 46, 170, 0xA11, 0x6A4020, 0x7E4C24, 0.55, 0.00, 0.10},
      {338, 54, 140, 0xA12, 0x4E2E16, 0x6E4020, 0.60, 0.10, 0.16},
      {382, 50, 120, 0xA13, 0x3A2210, 0x5A321A, 0.60, 0.35, 0.22},
  };
  // The keep stands on the second ridge, in the open area right of the moon.
  constexpr double keep_x = 452;
  noise_table second = noise_table_make(layers[1].seed);
  double ground = crest_at(second, layers[1], keep_x) + 5;
  std::vector<double> keep = keep_coverage(keep_x, ground);
  paint_ridge(cv, layers[0]);
  paint_ridge(cv, layers[1], &keep);
  paint_keep_windows(cv, keep_x, ground);
  paint_ridge(cv, layers[2]);
  paint_ember_air(cv, 0.28);
  const ridge_layer near_layers[] = {
      {430, 40, 105, 0xA14, 0x24150A, 0x3C2212, 0.55, 0.55, 0.30},
      {478, 22, 90, 0xA15, 0x120B05, 0x1A1007, 0.40, 0.25, 0.34},
  };
  for (const ridge_layer& l : near_layers) paint_ridge(cv, l);
  paint_bands(cv);
  paint_vignette(cv);
  paint_rules(cv);
  cairo_surface_t* s = quantise_with_grain(cv);
  int rc = png_write(s, res_dir + "/skin/bg.png");
  cairo_surface_destroy(s);
  return rc;
}
