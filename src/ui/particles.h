// The rising embers: 28 particles with their own small random generator.
#pragma once

#include <cstdint>

struct particle {
  float x, y;   // centre, pixels
  float size;   // core radius, pixels
  float drift;  // rightward speed, pixels per second
  float rise;   // vertical speed, pixels per second (negative: upward)
  float alpha;  // base opacity 0..1
  float phase;  // radians
  float hue;    // degrees
};

enum : int { particle_count = 28 };
extern particle particles[particle_count];
extern uint32_t particle_seed;  // xorshift state, never 0

// Seeds the generator (0 counts as 1) and spawns every particle as an initial one (anywhere on the
// window's height).
void seed_particles(uint32_t seed);
// Eight draws from the generator; a respawn starts below the window's bottom edge.
void spawn_particle(particle* p, bool initial);
// Moves every particle by dt seconds (at most 0.05) and respawns those that left the window.
void move_particles(double dt);
