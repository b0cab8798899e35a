/*
 * Keeps the 28 embers in one fixed array and draws their random values from a single shared
 * xorshift state. seed_particles must run first so that every particle has been spawned, then each
 * call to move_particles advances all of them and respawns any that left.
 */
#include "ui/particles.h"

#include <cmath>

particle particles[particle_count];
uint32_t particle_seed = 1;

namespace {

// The next xorshift state as a fraction in [0, 1) of 24 bits.
float next_unit(void) {
  uint32_t x = particle_seed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  particle_seed = x;
  // Only the low 24 bits are kept, so the division by 2^24 is exact and the result runs from 0 up
  // to just under 1.
  return (float)(x & 0xFFFFFF) / 16777216.0f;
}

}  // namespace

void seed_particles(uint32_t seed) {
  particle_seed = seed ? seed : 1;
  for (particle& p : particles) spawn_particle(&p, true);
}

void spawn_particle(particle* p, bool initial) {
  p->x = next_unit() * 1056 - 96;
  float u = next_unit();
  p->y = initial ? u * 600 : u * 35 + 605;
  p->size = next_unit() * 2.4f + 0.8f;
  p->drift = next_unit() * 26 + 8;
  p->rise = -(next_unit() * 44 + 18);
  p->alpha = next_unit() * 0.6f + 0.35f;
  p->phase = next_unit() * 6.2831855f;
  p->hue = next_unit() * 22 + 28;
}

void move_particles(double dt) {
  // The cap keeps one long pause from carrying embers far past the edges in a single step.
  if (dt > 0.05) dt = 0.05;
  for (particle& p : particles) {
    p.phase += (float)(1.6 * dt);
    p.x += (float)((std::sin(p.phase) * 14 + p.drift) * dt);
    p.y += (float)(p.rise * dt);
    // A respawned particle starts between 605 and 640 in y, so it rises back into view from the
    // bottom.
    if (p.y < -20 || p.x > 980) spawn_particle(&p, false);
  }
}
