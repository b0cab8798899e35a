// Cost of the window's pictures per frame on Linux: draw_base for the ready and download screens
// (drawn on every model change) and one frame of the overlays (shine, border lights and embers,
// drawn every 33 ms), each beside a plain 960 x 600 ARGB fill-and-copy in the same run.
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
  bitmap* base = bitmap_create(window_width, window_height);
  bitmap* frame = bitmap_create(window_width, window_height);
  draw_base(base);
  size_t bytes = (size_t)window_width * window_height * 4;
  double t = 0;
  for (auto _ : state) {
    memcpy(bitmap_lock(frame), bitmap_lock(base), bytes);
    bitmap_unlock(base);
    bitmap_unlock(frame);
    draw_logo_shine(frame, t);
    draw_border_lights(frame, t);
    draw_particles(frame);
    move_particles(0.033);
    t += 0.033;
  }
  bitmap_free(frame);
  bitmap_free(base);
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
