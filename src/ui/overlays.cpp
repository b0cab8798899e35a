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
  bitmap* shine;
};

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
  shine.shine = bitmap_create(w, h);
  if (!shine.shine) {
    drop_shine_cache();
    return false;
  }
  shine.logo = logo;
  shine.width = w;
  shine.height = h;
  return true;
}

// Writes the band for clock t; false when no pixel is lit.
bool paint_shine(double t) {
  int w = shine.width, h = shine.height;
  double d = 2.0 * w;
  double s = std::fmod(t * d / 1.75, d);
  const double c = 0.9396926, n = 0.34202012;  // cos and sin of 20 degrees
  double half_width = (c * d + n * h) * 0.08;
  uint32_t* pixels = bitmap_lock(shine.shine);
  bool lit = false;
  for (int i = 0; i < h; i++) {
    for (int j = 0; j < w; j++) {
      double m = (j + 0.5 + w / 2.0 - s) * c + (i + 0.5 - h / 2.0) * n;
      double o = std::min({std::fabs(m), std::fabs(m - d * c), std::fabs(m + d * c)});
      double a = o < half_width ? shine.mask[(size_t)i * w + j] * (1 - o / half_width) * 0.8 / 255 : 0;
      uint32_t v = (uint32_t)(a * 255 + 0.5);
      pixels[(size_t)i * w + j] = v << 24 | (v * 255 / 255) << 16 | (v * 250 / 255) << 8 | v * 225 / 255;
      lit |= v != 0;
    }
  }
  bitmap_unlock(shine.shine);
  return lit;
}

void draw_over(bitmap* target, const bitmap* image, int x, int y) {
  gfx* g = gfx_begin(target, gfx_paint);
  if (!g) return;
  gfx_draw_image(g, image, x, y, bitmap_width(image), bitmap_height(image));
  gfx_end(g);
}

// --- border lights ---

struct outline_point {
  uint16_t x, y;
  uint8_t coverage;
  float position;  // 0 at the top centre, growing clockwise to 1
};

struct border_light {
  int_rect rect;
  bitmap* light;
  std::vector<outline_point> points;
};

enum : int { light_news = 0, light_play = 1, light_links = 2, light_count = 7 };
border_light lights[light_count];

void drop_light(border_light* b) {
  bitmap_free(b->light);
  b->light = nullptr;
  b->points.clear();
  b->rect = {};
}

bool build_light(border_light* b, int_rect rect, float radius) {
  drop_light(b);
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return false;
  bitmap* light = bitmap_create(w, h);
  gfx* g = light ? gfx_begin(light, gfx_outline_mask) : nullptr;
  if (!g) {
    bitmap_free(light);
    return false;
  }
  gfx_stroke_rounded(g, 0.75f, 0.75f, w - 1.5f, h - 1.5f, radius > 0.75f ? radius - 0.75f : 0.5f, 0xFFFFFFFF, 1.5f);
  gfx_end(g);
  uint32_t* pixels = bitmap_lock(light);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint32_t alpha = pixels[(size_t)y * w + x] >> 24;
      if (!alpha) continue;
      double position = std::atan2(x + 0.5 - w / 2.0, -(y + 0.5 - h / 2.0)) / two_pi;
      if (position < 0) position += 1;
      b->points.push_back({(uint16_t)x, (uint16_t)y, (uint8_t)alpha, (float)position});
    }
  }
  memset(pixels, 0, (size_t)w * h * 4);
  bitmap_unlock(light);
  b->light = light;
  b->rect = rect;
  return true;
}

// A golden tail that turns near-white at the head, one lap every six seconds.
void paint_light(border_light* b, double t) {
  double p = std::fmod(t / 6, 1);
  if (p < 0) p += 1;
  int w = b->rect.right - b->rect.left;
  uint32_t* pixels = bitmap_lock(b->light);
  for (const outline_point& pt : b->points) {
    double f = pt.position - p;
    if (f < 0) f += 1;
    if (f >= 1) f -= 1;
    double a = 0, m = 0;
    if (f >= 0.96) {
      m = 1;
      a = 1 - (f - 0.96) / 0.04;
    } else if (f >= 0.87) {
      m = (f - 0.87) / 0.09;
      a = m * 0.7490196 + 0.2509804;
    } else if (f >= 0.78) {
      a = (f - 0.78) / 0.09 * 0.2509804;
    }
    uint32_t v = (uint32_t)(pt.coverage * a + 0.5);
    uint32_t pixel = 0;
    if (v) {
      pixel = v << 24 | (uint32_t)(v * (246 + 9 * m) / 255) << 16 | (uint32_t)(v * (218 + 25 * m) / 255) << 8 |
              (uint32_t)(v * (155 + 46 * m) / 255);
    }
    pixels[(size_t)pt.y * w + pt.x] = pixel;
  }
  bitmap_unlock(b->light);
}

void draw_light(bitmap* target, border_light* b, int_rect rect, float radius, double t) {
  bool same = b->light && memcmp(&b->rect, &rect, sizeof rect) == 0;
  if (!same && !build_light(b, rect, radius)) return;
  paint_light(b, t);
  draw_over(target, b->light, rect.left, rect.top);
}

}  // namespace

void drop_shine_cache(void) {
  bitmap_free(shine.shine);
  shine = {};
}

void draw_logo_shine(bitmap* target, double t) {
  bitmap* logo = get_image("logo");
  if (!logo) return;
  if ((shine.logo != logo || shine.mask.empty()) && !build_shine(logo)) return;
  if (paint_shine(t)) draw_over(target, shine.shine, 7, 6);
}

void draw_border_lights(bitmap* target, double t) {
  lock_enter(screen_lock());
  int32_t news_count = model.news_count;
  screen_state screen = model.screen;
  lock_leave(screen_lock());
  draw_light(target, &lights[light_news], {580, 134, 920, news_panel_bottom(news_count)}, 6, t);
  if (action_active(screen)) draw_light(target, &lights[light_play], buttons[3].rect, 10, t + 3);
  for (int i = 0; i < 5; i++) {
    draw_light(target, &lights[light_links + i], buttons[link_button_first + i].rect, 4, t + (0.25 - i / 5.0) * 6);
  }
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

int overlay_areas(int_rect* out) {
  int n = 0;
  auto add = [&](int left, int top, int right, int bottom) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min<int>(right, window_width);
    bottom = std::min<int>(bottom, window_height);
    if (left < right && top < bottom) out[n++] = {left, top, right, bottom};
  };
  if (bitmap* logo = get_image("logo")) add(7, 6, 7 + bitmap_width(logo), 6 + bitmap_height(logo));
  lock_enter(screen_lock());
  int32_t news_count = model.news_count;
  screen_state screen = model.screen;
  lock_leave(screen_lock());
  add(580, 134, 920, news_panel_bottom(news_count));
  if (action_active(screen)) add(buttons[3].rect.left, buttons[3].rect.top, buttons[3].rect.right, buttons[3].rect.bottom);
  for (int i = 0; i < 5; i++) {
    const int_rect& r = buttons[link_button_first + i].rect;
    add(r.left, r.top, r.right, r.bottom);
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
