// The animated layers: colours, where the logo's shine band is at a given time, the comets' rules,
// and the embers' motion.
#include "ui/overlays.h"

#include <cmath>
#include <numbers>

#include "model/screen_model.h"
#include "ui/layout.h"
#include "ui/particles.h"
#include "ui/preview.h"
#include "ui/ui_fixture.h"

TEST(HslColour, Values) {
  struct row {
    double hue, lightness, alpha;
    argb expected;
  } rows[] = {
      {0, 0.5, 1, 0xFFFF0000},    {120, 0.5, 0.5, 0x8000FF00}, {240, 0.25, 1, 0xFF000080},
      {-30, 0.62, 1, 0xFFFF3D9E}, {370, 0.5, 1, 0xFFFF2A00},   {30, 0.62, 0.088, 0x16FF9E3D},
      {38, 0.82, 0.4, 0x66FFDDA3}, {60, 1, 2, 0xFFFFFFFF},     {200, 0, -1, 0x00000000},
  };
  for (const row& r : rows) {
    char expected[16], actual[16];
    snprintf(expected, sizeof expected, "%08X", r.expected);
    snprintf(actual, sizeof actual, "%08X", hsl_colour(r.hue, r.lightness, r.alpha));
    EXPECT_STREQ(actual, expected) << r.hue << " " << r.lightness << " " << r.alpha;
  }
}

TEST(Particles, SeedSpawnAndMotion) {
  seed_particles(0x9E3779B9);
  particle first = particles[0];
  seed_particles(0x9E3779B9);
  EXPECT_EQ(memcmp(&first, &particles[0], sizeof first), 0) << "the same seed gives the same embers";
  for (const particle& p : particles) {
    EXPECT_GE(p.x, -96);
    EXPECT_LT(p.x, 960);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, 600);
    EXPECT_GE(p.size, 0.8f);
    EXPECT_LE(p.rise, -18);
    EXPECT_GE(p.hue, 28);
    EXPECT_LT(p.hue, 50);
  }
  particles[0].y = -19.99f;
  particles[1].x = 979.99f;
  particles[1].y = 300;
  move_particles(1.0);  // late timers move by 50 ms at most
  for (int i : {0, 1}) {
    EXPECT_GE(particles[i].y, 605) << i << " left the window and came back below it";
    EXPECT_LT(particles[i].y, 640) << i;
  }
}

class OverlayTest : public SkinTest {
 protected:
  bitmap* target = nullptr;
  void SetUp() override {
    SkinTest::SetUp();
    target = bitmap_create(960, 600);
  }
  void TearDown() override {
    bitmap_free(target);
    SkinTest::TearDown();
  }
  void clear() {
    uint32_t* p = bitmap_lock(target);
    memset(p, 0, 960 * 600 * 4);
    bitmap_unlock(target);
  }
  int alpha(int x, int y) { return (int)(straight_pixel_at(target, x, y) >> 24); }
};

TEST_F(OverlayTest, ShineBandCentreFollowsTheClock) {
  write_solid_png(skin_file("logo.png"), 100, 20, 0xFFE8C66A);
  write_solid_png(skin_file("logo_mask.png"), 100, 20, 0xFFFFFFFF);  // the whole logo may shine
  drop_shine_cache();
  struct row {
    double t;
    double centre;  // x of the band's centre in the logo's middle row, in logo widths
  } rows[] = {{0.83125, 0.45}, {0.4375 + 0.2, (2 * 0.6375 / 1.75 - 0.5)}, {1.0, 2 / 1.75 - 0.5}};
  for (const row& r : rows) {
    clear();
    draw_logo_shine(target, r.t);
    int best = -1, best_alpha = 0;
    for (int x = 7; x < 107; x++) {
      if (alpha(x, 6 + 10) > best_alpha) best_alpha = alpha(x, 6 + 10), best = x - 7;
    }
    EXPECT_NEAR(best + 0.5, r.centre * 100, 1.0) << "t = " << r.t;
    EXPECT_GT(best_alpha, 150) << "0.8 of full at the centre";
  }
  clear();
  draw_logo_shine(target, 0.0);  // half a logo width to the left: nothing lit, nothing drawn
  for (int x = 0; x < 120; x++) EXPECT_EQ(alpha(x, 16), 0) << x;
}

TEST_F(OverlayTest, ActionButtonCometOnlyOnActiveScreens) {
  // At t + 3 = 4.5 the comet of the action button is three quarters round: its head on the left.
  for (int sample = 0; sample < sample_count; sample++) {
    set_sample_screen(sample);
    clear();
    draw_border_lights(target, 1.5);
    int lit = 0;
    for (int y = 500; y < 564; y++) lit += alpha(650, y) + alpha(651, y);
    bool active = sample == 3 || sample >= 5;
    EXPECT_EQ(lit > 0, active) << sample_name(sample);
  }
  worker_busy.store(0);
}

TEST_F(OverlayTest, NewsPanelLightFollowsTheListHeight) {
  // At t = 3.12 the head of the panel's comet passes the bottom centre.
  auto bottom_lit = [&](int bottom) {
    int lit = 0;
    for (int x = 700; x < 800; x++) lit += alpha(x, bottom - 1) + alpha(x, bottom - 2);
    return lit > 0;
  };
  auto set_news_count = [](int32_t n) {
    lock_enter(screen_lock());
    model.news_count = n;
    lock_leave(screen_lock());
  };
  set_news_count(1);
  clear();
  draw_border_lights(target, 3.12);
  EXPECT_TRUE(bottom_lit(230));
  set_news_count(3);
  clear();
  draw_border_lights(target, 3.12);
  EXPECT_TRUE(bottom_lit(302)) << "the taller outline was built";
  EXPECT_FALSE(bottom_lit(230)) << "the old outline is gone";
  set_news_count(0);
}

TEST_F(OverlayTest, CometTailRunsUnbrokenOverTheStartOfTheLap) {
  // The lap starts at the top centre of the news panel. A little after the head passed it, the
  // tail lies on both sides of it; a little before, the whole tail is still on its left.
  set_sample_screen(3);
  auto lit_on_top = [&](int from, int to) {
    int lit = 0;
    for (int x = from; x < to; x++) lit += alpha(x, 134) + alpha(x, 135);
    return lit > 0;
  };
  clear();
  draw_border_lights(target, 0.3);  // the head at 0.05 of the lap
  EXPECT_TRUE(lit_on_top(700, 749)) << "the tail behind the start";
  EXPECT_TRUE(lit_on_top(751, 770)) << "the head past the start";
  clear();
  draw_border_lights(target, 5.9);  // the head at 0.983 of the lap
  EXPECT_TRUE(lit_on_top(700, 749));
  EXPECT_FALSE(lit_on_top(751, 800)) << "nothing ahead of the head";
  worker_busy.store(0);
}

TEST_F(OverlayTest, WhatTheShineAndTheCometsDrawLiesInTheAreasReportedForTheSameClock) {
  // The window copies the base picture back only into the reported areas: a lit pixel outside
  // them would stay on screen after the overlay moved on. A logo that may shine everywhere.
  write_solid_png(skin_file("logo.png"), 100, 20, 0xFFE8C66A);
  write_solid_png(skin_file("logo_mask.png"), 100, 20, 0xFFFFFFFF);
  drop_shine_cache();
  set_sample_screen(3);  // the ready screen: the action button's comet runs too
  for (double t = 0; t < 6.5; t += 0.137) {
    clear();
    draw_logo_shine(target, t);
    draw_border_lights(target, t);
    int_rect areas[overlay_area_max];
    int count = overlay_areas(areas, t);
    int outside = 0;
    for (int y = 0; y < 600; y++) {
      for (int x = 0; x < 960; x++) {
        if (!alpha(x, y)) continue;
        bool inside = false;
        for (int i = 0; i < count && !inside; i++) {
          inside = x >= areas[i].left && x < areas[i].right && y >= areas[i].top && y < areas[i].bottom;
        }
        outside += !inside;
      }
    }
    EXPECT_EQ(outside, 0) << "t = " << t;
  }
  worker_busy.store(0);
}

TEST(Particles, OpacityExample) {
  // An ember at y = 75 with base alpha 0.8 at the top of its twinkle: a = 0.4.
  particle p = {};
  p.y = 75;
  p.alpha = 0.8f;
  p.phase = (float)(std::numbers::pi / 2 / 2.3);
  EXPECT_NEAR(particle_opacity(p), 0.4, 1e-6);
  EXPECT_EQ(hsl_colour(40, 0.62, 0.4 * 0.22) >> 24, 22u);
  EXPECT_EQ(hsl_colour(48, 0.82, 0.4) >> 24, 102u);
  p.y = -1;
  EXPECT_LE(particle_opacity(p), 0) << "gone above the window";
}
