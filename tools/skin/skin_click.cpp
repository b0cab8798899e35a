// The click sound: 16-bit mono PCM at 22050 Hz, 1128 samples (about 51 ms), 2300 bytes in all.
// A low thump that falls in pitch under a few milliseconds of band-passed noise; peak -6 dBFS,
// first and last sample exactly zero so it never pops.
#include "skin_art.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int rate = 22050;
constexpr int samples = 1128;

std::vector<double> synthesise() {
  std::vector<double> out(samples);
  rng g{0xC11C};
  double phase = 0, hp_prev_in = 0, hp = 0, lp = 0;
  // One-pole filters: high-pass near 1.6 kHz, low-pass near 5 kHz.
  const double hp_k = std::exp(-2 * M_PI * 1600.0 / rate);
  const double lp_k = std::exp(-2 * M_PI * 5000.0 / rate);
  for (int i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / rate;
    double freq = 85 + 110 * std::exp(-t / 0.008);
    phase += 2 * M_PI * freq / rate;
    double attack = 0.5 - 0.5 * std::cos(M_PI * std::min(1.0, t / 0.0015));
    double thump = std::sin(phase) * attack * std::exp(-t / 0.011);
    double white = rng_unit(g) * 2 - 1;
    hp = hp_k * (hp + white - hp_prev_in);
    hp_prev_in = white;
    lp = lp_k * lp + (1 - lp_k) * hp;
    double tick_attack = std::min(1.0, t / 0.0003);
    double tick = lp * tick_attack * std::exp(-t / 0.0025);
    out[i] = 0.75 * thump + 1.6 * tick;
  }
  // Fade the tail to silence over its last 12 ms.
  const int fade = 264;
  for (int i = 0; i < fade; ++i) out[samples - 1 - i] *= 0.5 - 0.5 * std::cos(M_PI * i / fade);
  out[0] = 0;
  double peak = 0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  for (double& v : out) v *= 0.5 / peak;  // -6 dBFS
  return out;
}

}  // namespace

int make_click(const std::string& res_dir) {
  std::vector<double> s = synthesise();
  const uint32_t data_bytes = samples * 2;
  std::vector<uint8_t> b;
  b.reserve(44 + data_bytes);
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  put_u32(b, 36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  put_u32(b, 16);
  put_u16(b, 1);  // PCM
  put_u16(b, 1);  // mono
  put_u32(b, rate);
  put_u32(b, rate * 2);
  put_u16(b, 2);
  put_u16(b, 16);
  tag("data");
  put_u32(b, data_bytes);
  for (double v : s) {
    long q = std::lround(v * 32767);
    put_u16(b, static_cast<uint16_t>(static_cast<int16_t>(q)));
  }
  return file_write(res_dir + "/skin/click.wav", b);
}
