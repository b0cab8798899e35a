// Cost of the window's pictures per frame on Linux: draw_base for the ready and download screens
// (drawn on every model change) and one animation frame as the window composes it every 33 ms
// (the base copied back where the overlays were or are, then the shine, border lights and embers),
// each beside a plain 960 x 600 ARGB fill-and-copy in the same run.
// Targets: overlays <= 3 ms per frame, draw_base <= 15 ms.
// Usage: kaldro_bench_ui_frame   (Google Benchmark flags apply; the built-in skin is used)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/settings.h"
#include "kit/mem.h"
#include "ui/layout.h"
#include "ui/main_screen.h"
#include "ui/overlays.h"
#include "ui/particles.h"
#include "ui/preview.h"
#include "ui/skin.h"
#include "ui/surface.h"
#include "ui/window.h"

namespace {

void start_once(void) {
  static bool started = false;
  if (started) return;
  started = true;
  exe_dir = must_strdup("/nonexistent");  // no skin folder: the built-in skin
  surface_start();
  load_skin(nullptr);
  load_preview_data();
  seed_particles(0x9E3779B9);
}

void fill_and_copy(benchmark::State& state) {
  std::vector<uint32_t> a(window_width * window_height), b(a.size());
  uint32_t colour = 0xFF808080;
  for (auto _ : state) {
    std::fill(a.begin(), a.end(), colour++);
    memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
}

void draw_base_for(benchmark::State& state, int sample) {
  start_once();
  set_sample_screen(sample);
  bitmap* picture = bitmap_create(window_width, window_height);
  draw_base(picture);  // the first draw decodes the images into the cache
  for (auto _ : state) draw_base(picture);
  bitmap_free(picture);
}

void draw_base_ready(benchmark::State& state) { draw_base_for(state, 3); }
void draw_base_download(benchmark::State& state) { draw_base_for(state, 1); }

// As the window does it: the cached base copied into the frame, then the three overlays.
void overlays_frame(benchmark::State& state) {
  start_once();
  set_sample_screen(3);
  paint_window(true);  // the base picture, once
  for (auto _ : state) {
    // An animation step as the window takes it: the base copied back where overlays were or are,
    // then the overlays at the present clock.
    frame_damage damage;
    paint_window(false, &damage);
    move_particles(0.033);
  }
}

// Each overlay alone over a cleared frame, to see where a frame's time goes.
template <void (*draw)(bitmap*, double)>
void one_overlay(benchmark::State& state) {
  start_once();
  set_sample_screen(3);
  bitmap* frame = bitmap_create(window_width, window_height);
  double t = 0;
  for (auto _ : state) {
    draw(frame, t);
    t += 0.033;
  }
  bitmap_free(frame);
}
void particles_only(bitmap* frame, double) { draw_particles(frame); }

}  // namespace

BENCHMARK(one_overlay<draw_logo_shine>)->Unit(benchmark::kMillisecond);
BENCHMARK(one_overlay<draw_border_lights>)->Unit(benchmark::kMillisecond);
BENCHMARK(one_overlay<particles_only>)->Unit(benchmark::kMillisecond);
BENCHMARK(fill_and_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(draw_base_ready)->Unit(benchmark::kMillisecond);
BENCHMARK(draw_base_download)->Unit(benchmark::kMillisecond);
BENCHMARK(overlays_frame)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
