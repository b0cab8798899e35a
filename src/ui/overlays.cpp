#include "ui/overlays.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kit/lock.h"
#include "model/screen_model.h"
#include "ui/layout.h"
#include "ui/main_screen.h"
#include "ui/particles.h"
#include "ui/skin.h"

namespace {

const double two_pi = 6.283185307179586;

// --- logo shine ---

struct shine_cache {
  const bitmap* logo;  // the image it was built for
  int width, height;
  std::vector<uint8_t> mask;  // where the shine may appear: the mask's (or logo's) alpha
};

// Where the logo is drawn.
constexpr int logo_x = 7, logo_y = 6;

shine_cache shine;

bool build_shine(bitmap* logo) {
  drop_shine_cache();
  int w = bitmap_width(logo), h = bitmap_height(logo);
  if (w <= 0 || h <= 0) return false;
  bitmap* source = get_image("logo_mask");
  if (!source) source = logo;
  bitmap* scaled = bitmap_create(w, h);
  gfx* g = scaled ? gfx_begin(scaled, gfx_paint) : nullptr;
  if (!g) {
    bitmap_free(scaled);
    return false;
  }
  gfx_draw_image(g, source, 0, 0, w, h);
  gfx_end(g);
  shine.mask.resize((size_t)w * h);
  const uint32_t* pixels = bitmap_lock(scaled);
  for (size_t i = 0; i < shine.mask.size(); i++) shine.mask[i] = (uint8_t)(pixels[i] >> 24);
  bitmap_unlock(scaled);
  bitmap_free(scaled);
  shine.logo = logo;
  shine.width = w;
  shine.height = h;
  return true;
}

// A premultiplied pixel laid over another, rounded as the drawing libraries round it.
uint32_t blend_over(uint32_t below, uint32_t above) {
  uint32_t keep = 255 - (above >> 24), out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t t = ((below >> shift) & 0xFF) * keep + 0x80;
    uint32_t v = ((above >> shift) & 0xFF) + ((t + (t >> 8)) >> 8);
    out |= (v > 255 ? 255 : v) << shift;
  }
  return out;
}

// The shine band: a stripe at 20 degrees that crosses the logo every 1.75 s, repeating every
// 2 logo widths along a row.
struct shine_band {
  int w, h;
  double d, s, half_width;
  static constexpr double c = 0.9396926, n = 0.34202012;  // cos and sin of 20 degrees

  shine_band(double t) : w(shine.width), h(shine.height), d(2.0 * w), s(std::fmod(t * d / 1.75, d)),
                         half_width((c * d + n * h) * 0.08) {}
  double row(int i) const { return (i + 0.5 - h / 2.0) * n; }
  // The columns of row i within half_width of the band's k-th nearest centre (k = -1, 0, 1), with a
  // pixel of margin against rounding, before clipping to the logo; only those can be lit.
  void columns(int i, int k, int* from, int* to) const {
    double centre = s + k * d - row(i) / c - 0.5 - w / 2.0;
    *from = (int)std::floor(centre - half_width / c) - 1;
    *to = (int)std::ceil(centre + half_width / c) + 2;
  }
};

// Calls lit(i, j, v) for every logo pixel the band lights at clock t, v its strength (1..255).
template <typename F>
void for_each_shine_pixel(double t, F&& lit) {
  const shine_band band(t);
  const int w = band.w;
  for (int i = 0; i < band.h; i++) {
    double row = band.row(i);
    for (int k = -1; k <= 1; k++) {
      int from, to;
      band.columns(i, k, &from, &to);
      for (int j = std::max(from, 0); j < std::min(to, w); j++) {
        double m = (j + 0.5 + w / 2.0 - band.s) * band.c + row;
        double o = std::min({std::fabs(m), std::fabs(m - band.d * band.c), std::fabs(m + band.d * band.c)});
        if (o >= band.half_width) continue;
        uint32_t v = (uint32_t)(shine.mask[(size_t)i * w + j] * (1 - o / band.half_width) * 0.8 / 255 * 255 + 0.5);
        if (v) lit(i, j, v);
      }
    }
  }
}

// The columns of the logo the band may light at clock t: for each of its repeats, the span from
// its first row to its last (the stripe is straight), clipped to the logo. Empty when from >= to.
void shine_columns(double t, int* from, int* to) {
  const shine_band band(t);
  *from = band.w;
  *to = 0;
  for (int k = -1; k <= 1; k++) {
    int top_from, top_to, bottom_from, bottom_to;
    band.columns(0, k, &top_from, &top_to);
    band.columns(band.h - 1, k, &bottom_from, &bottom_to);
    int f = std::max(std::min(top_from, bottom_from), 0), e = std::min(std::max(top_to, bottom_to), band.w);
    if (f >= e) continue;
    *from = std::min(*from, f);
    *to = std::max(*to, e);
  }
}

// The shine built for the logo in force; false when there is no logo to shine on.
bool shine_ready(void) {
  bitmap* logo = get_image("logo");
  if (!logo) return false;
  return (shine.logo == logo && !shine.mask.empty()) || build_shine(logo);
}

// --- border lights ---

struct outline_point {
  uint16_t x, y;
  uint8_t coverage;
  float position;  // 0 at the top centre, growing clockwise to 1
};

struct border_light {
  int_rect rect;
  std::vector<outline_point> points;  // in the order of their position
  int band;  // every outline pixel lies within this many pixels of the rectangle's edge
};

enum : int { light_news = 0, light_play = 1, light_links = 2, light_count = 7 };
border_light lights[light_count];

bool build_light(border_light* b, int_rect rect, float radius) {
  *b = {};
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return false;
  bitmap* outline = bitmap_create(w, h);
  gfx* g = outline ? gfx_begin(outline, gfx_outline_mask) : nullptr;
  if (!g) {
    bitmap_free(outline);
    return false;
  }
  gfx_stroke_rounded(g, 0.75f, 0.75f, w - 1.5f, h - 1.5f, radius > 0.75f ? radius - 0.75f : 0.5f, 0xFFFFFFFF, 1.5f);
  gfx_end(g);
  const uint32_t* pixels = bitmap_lock(outline);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint32_t alpha = pixels[(size_t)y * w + x] >> 24;
      if (!alpha) continue;
      double position = std::atan2(x + 0.5 - w / 2.0, -(y + 0.5 - h / 2.0)) / two_pi;
      if (position < 0) position += 1;
      b->points.push_back({(uint16_t)x, (uint16_t)y, (uint8_t)alpha, (float)position});
      b->band = std::max(b->band, std::min({x, y, w - 1 - x, h - 1 - y}) + 1);
    }
  }
  bitmap_unlock(outline);
  bitmap_free(outline);
  // Sorted, the lit stretch of a lap is found by search instead of a walk round the whole outline.
  std::sort(b->points.begin(), b->points.end(),
            [](const outline_point& p, const outline_point& q) { return p.position < q.position; });
  b->rect = rect;
  return true;
}

// A lit border where it runs now: the comet t seconds into its lap.
struct placed_light {
  border_light* light;
  double t_offset;
};

// The lights in force for the screen shown now, each built for its rectangle; returns how many.
int place_lights(placed_light* out) {
  lock_enter(screen_lock());
  int32_t news_count = model.news_count;
  screen_state screen = model.screen;
  lock_leave(screen_lock());
  int n = 0;
  auto place = [&](border_light* b, int_rect rect, float radius, double t_offset) {
    bool same = !b->points.empty() && memcmp(&b->rect, &rect, sizeof rect) == 0;
    if (same || build_light(b, rect, radius)) out[n++] = {b, t_offset};
  };
  place(&lights[light_news], {580, 134, 920, news_panel_bottom(news_count)}, 6, 0);
  if (action_active(screen)) place(&lights[light_play], buttons[3].rect, 10, 3);
  for (int i = 0; i < 5; i++) {
    place(&lights[light_links + i], buttons[link_button_first + i].rect, 4, (0.25 - i / 5.0) * 6);
  }
  return n;
}

// How far behind the comet's head a point of the outline is, in laps (0..1): the comet runs one lap
// every six seconds, and only the last stretch before its head is lit.
constexpr double tail_start = 0.78;
double comet_head(double t) {
  double head = std::fmod(t / 6, 1);
  return head < 0 ? head + 1 : head;
}
double behind_head(const outline_point& pt, double head) {
  double f = pt.position - head;
  if (f < 0) f += 1;
  if (f >= 1) f -= 1;
  return f;
}

// Calls lit(pt, f) for every point of the outline in the comet's lit stretch, f how far behind the
// head it is. The stretch is the positions from head + tail_start to head + 1, round the lap: the
// points sorted by position within it (and a hair around, so that rounding never loses one) are
// the only ones tested.
template <typename F>
void for_each_lit_point(const border_light* b, double head, F&& lit) {
  const double hair = 1e-6;
  const double start = head + tail_start - hair, end = head + 1 + hair;
  auto below = [](const outline_point& p, double v) { return p.position < v; };
  for (double shift : {-1.0, 0.0, 1.0}) {
    double from = std::max(start + shift, 0.0), to = std::min(end + shift, 1.0);
    if (from >= to) continue;
    auto first = std::lower_bound(b->points.begin(), b->points.end(), from, below);
    auto last = std::lower_bound(first, b->points.end(), to, below);
    for (auto pt = first; pt != last; ++pt) {
      double f = behind_head(*pt, head);
      if (f >= tail_start) lit(*pt, f);
    }
  }
}

// A golden tail that turns near-white at the head, laid over the target where it is lit.
void draw_light(bitmap* target, const border_light* b, double t) {
  int tw = bitmap_width(target), th = bitmap_height(target);
  uint32_t* pixels = bitmap_lock(target);
  for_each_lit_point(b, comet_head(t), [&](const outline_point& pt, double f) {
    double a = 0, m = 0;
    if (f >= 0.96) {
      m = 1;
      a = 1 - (f - 0.96) / 0.04;
    } else if (f >= 0.87) {
      m = (f - 0.87) / 0.09;
      a = m * 0.7490196 + 0.2509804;
    } else {
      a = (f - tail_start) / 0.09 * 0.2509804;
    }
    uint32_t v = (uint32_t)(pt.coverage * a + 0.5);
    int x = b->rect.left + pt.x, y = b->rect.top + pt.y;
    if (!v || x < 0 || y < 0 || x >= tw || y >= th) return;
    uint32_t light = v << 24 | (uint32_t)(v * (246 + 9 * m) / 255) << 16 | (uint32_t)(v * (218 + 25 * m) / 255) << 8 |
                     (uint32_t)(v * (155 + 46 * m) / 255);
    uint32_t& below = pixels[(size_t)y * tw + x];
    below = blend_over(below, light);
  });
  bitmap_unlock(target);
}

}  // namespace

void drop_shine_cache(void) { shine = {}; }

// The logo's shine, laid over the target where the band lights it.
void draw_logo_shine(bitmap* target, double t) {
  if (!shine_ready()) return;
  int tw = bitmap_width(target), th = bitmap_height(target);
  uint32_t* pixels = bitmap_lock(target);
  for_each_shine_pixel(t, [&](int i, int j, uint32_t v) {
    int x = logo_x + j, y = logo_y + i;
    if (x >= tw || y >= th) return;
    uint32_t band = v << 24 | v << 16 | (v * 250 / 255) << 8 | v * 225 / 255;
    pixels[(size_t)y * tw + x] = blend_over(pixels[(size_t)y * tw + x], band);
  });
  bitmap_unlock(target);
}

void draw_border_lights(bitmap* target, double t) {
  placed_light placed[light_count];
  int n = place_lights(placed);
  for (int i = 0; i < n; i++) draw_light(target, placed[i].light, t + placed[i].t_offset);
}

void draw_particles(bitmap* target) {
  gfx* g = gfx_begin(target, gfx_paint);
  if (!g) return;
  for (const particle& p : particles) {
    double a = particle_opacity(p);
    if (a <= 0) continue;
    float glow = p.size * 3.2f;
    gfx_fill_ellipse(g, p.x - glow, p.y - glow, 2 * glow, 2 * glow, hsl_colour(p.hue, 0.62, a * 0.22));
    gfx_fill_ellipse(g, p.x - p.size, p.y - p.size, 2 * p.size, 2 * p.size, hsl_colour(p.hue + 8, 0.82, a));
  }
  gfx_end(g);
}

int overlay_areas(int_rect* out, double t) {
  int n = 0;
  auto add = [&](int left, int top, int right, int bottom) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min<int>(right, window_width);
    bottom = std::min<int>(bottom, window_height);
    if (left < right && top < bottom) out[n++] = {left, top, right, bottom};
  };
  if (shine_ready()) {
    int from, to;
    shine_columns(t, &from, &to);
    add(logo_x + from, logo_y, logo_x + to, logo_y + shine.height);
  }
  // A light touches only its lit stretch of the band along its rectangle's edges: one rectangle
  // for each side that stretch runs along.
  placed_light placed[light_count];
  int light_count_now = place_lights(placed);
  for (int i = 0; i < light_count_now; i++) {
    const border_light* b = placed[i].light;
    int w = b->rect.right - b->rect.left, h = b->rect.bottom - b->rect.top, k = b->band;
    int_rect side[4];
    for (int_rect& r : side) r = {w, h, 0, 0};
    for_each_lit_point(b, comet_head(t + placed[i].t_offset), [&](const outline_point& pt, double) {
      int_rect& r = side[pt.y < k ? 0 : pt.y >= h - k ? 1 : pt.x < k ? 2 : 3];
      r = {std::min<int>(r.left, pt.x), std::min<int>(r.top, pt.y), std::max(r.right, pt.x + 1), std::max(r.bottom, pt.y + 1)};
    });
    for (const int_rect& r : side) {
      add(b->rect.left + r.left, b->rect.top + r.top, b->rect.left + r.right, b->rect.top + r.bottom);
    }
  }
  for (const particle& p : particles) {
    // The glow's radius, its anti-aliased edge and the half-pixel offset of shapes.
    float reach = p.size * 3.2f + 2;
    add((int)std::floor(p.x - reach), (int)std::floor(p.y - reach), (int)std::ceil(p.x + reach) + 1,
        (int)std::ceil(p.y + reach) + 1);
  }
  return n;
}

double particle_opacity(const particle& p) {
  return std::clamp(p.y / 150.0, 0.0, 1.0) * (std::sin(p.phase * 2.3) * 0.35 + 0.65) * p.alpha;
}

argb hsl_colour(double hue, double lightness, double alpha) {
  double h = std::fmod(hue, 360);
  if (h < 0) h += 360;
  double h6 = h / 60;
  double chroma = 1 - std::fabs(2 * lightness - 1);
  double x = chroma * (1 - std::fabs(std::fmod(h6, 2) - 1));
  double base = lightness - chroma / 2;
  double r = 0, g = 0, b = 0;
  switch ((int)h6 % 6) {
    case 0: r = chroma, g = x; break;
    case 1: r = x, g = chroma; break;
    case 2: g = chroma, b = x; break;
    case 3: g = x, b = chroma; break;
    case 4: r = x, b = chroma; break;
    default: r = chroma, b = x; break;
  }
  auto channel = [&](double part) { return (argb)((part + base) * 255 + 0.5); };
  argb a = (argb)(std::clamp(alpha, 0.0, 1.0) * 255 + 0.5);
  return a << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}
