// The animated layers over the main picture: the shine that sweeps across the logo, the comets of
// light running round the news panel and the active buttons, and the embers. Each is a function of
// a clock value t in seconds and of shapes built once (the logo's mask, each border's outline),
// laid straight over the frame where it is lit.
#pragma once

#include <cstdint>

#include "ui/surface.h"

void draw_logo_shine(bitmap* target, double t);
void draw_border_lights(bitmap* target, double t);
void draw_particles(bitmap* target);

struct particle;
// An ember's opacity: fading out over the top 150 pixels, twinkling with its phase; 0 or below
// means not drawn.
double particle_opacity(const particle& p);

// Every rectangle an overlay may draw into at clock t (the logo while the shine crosses it, the
// bands along the lit borders, each ember with its glow), clipped to the window; the rest of a
// frame is the base picture.
enum : int { overlay_area_max = 64 };
struct int_rect;
int overlay_areas(int_rect* out, double t);

// Hue in degrees, lightness 0..1, alpha 0..1, full saturation; ARGB.
argb hsl_colour(double hue, double lightness, double alpha);

// Forgets the shine's bitmaps (the logo they were made for is being released).
void drop_shine_cache(void);
