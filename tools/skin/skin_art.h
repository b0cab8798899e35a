// The skin drawing program: shared records and helpers. Everything it writes is a pure function of
// the code, the fixed seeds and the title font file, so a rerun gives the same bytes.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

// A colour with straight (not premultiplied) components in 0..1.
struct rgba {
  double r, g, b, a;
};

// 0xRRGGBB with an alpha.
rgba rgba_hex(uint32_t rgb, double a = 1.0);
rgba rgba_mix(rgba x, rgba y, double t);
void cairo_set_rgba(cairo_t* cr, rgba c);
// Adds a rounded rectangle (corner radius r) to the current path.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);

// A small deterministic generator (splitmix64); every picture seeds its own.
struct rng {
  uint64_t state;
};
uint64_t rng_next(rng& g);
// Uniform in [0, 1).
double rng_unit(rng& g);

// Smooth value noise in 1 and 2 dimensions over a lattice filled from a seed; results in -1..1.
struct noise_table {
  std::vector<double> values;  // 256 lattice values
  std::vector<int> perm;       // 512 entries
};
noise_table noise_table_make(uint64_t seed);
double noise_1d(const noise_table& t, double x);
double noise_2d(const noise_table& t, double x, double y);
// Sum of octaves, each of half the amplitude and twice the frequency.
double noise_fbm_2d(const noise_table& t, double x, double y, int octaves);

double clamp01(double v);
double smoothstep(double e0, double e1, double x);

// Files: whole writes, and PNG encoding of a cairo ARGB32/RGB24 surface (maximum compression,
// straight alpha; RGB24 surfaces become opaque RGB images).
int file_write(const std::string& path, const std::vector<uint8_t>& bytes);
int png_encode(cairo_surface_t* s, std::vector<uint8_t>& out);
int png_write(cairo_surface_t* s, const std::string& path);

// A 32-bit DIB image as icon and cursor files hold it: BITMAPINFOHEADER with doubled height,
// bottom-up BGRA with straight alpha, then the 1-bit AND mask (1 where fully transparent).
std::vector<uint8_t> dib_encode(cairo_surface_t* s);
void put_u16(std::vector<uint8_t>& b, uint32_t v);
void put_u32(std::vector<uint8_t>& b, uint32_t v);

// The title face as cairo font faces: the shipped regular file and the package's bold beside it.
struct title_fonts {
  cairo_font_face_t* regular;
  cairo_font_face_t* bold;
};
int title_fonts_open(const std::string& regular_path, const std::string& bold_path, title_fonts& f);
// Glyph outlines of a one-line text at (x, baseline y) with extra spacing after each letter,
// appended to the current path; returns the advance width.
double text_path_tracked(cairo_t* cr, cairo_font_face_t* face, double size, const char* utf8, double x,
                         double y, double tracking);
// Width the same call would advance, without drawing.
double text_width_tracked(cairo_t* cr, cairo_font_face_t* face, double size, const char* utf8, double tracking);

// Gaussian-like blur (three box passes) of a surface's alpha in place; ARGB32 only.
void blur_surface(cairo_surface_t* s, int radius);

// The assets. Each returns 0 on success, else prints why and returns non-zero.
int make_background(const std::string& res_dir);
int make_logo(const std::string& res_dir, const title_fonts& f);
int make_window_buttons(const std::string& res_dir);
int make_cursors(const std::string& res_dir);
int make_click(const std::string& res_dir);
int make_icon(const std::string& res_dir, const title_fonts& f);
// Checks the title font (TrueType outlines, every Vietnamese letter, room for stacked accents)
// and copies it into the skin.
int check_and_copy_title_font(const std::string& font_path, const std::string& res_dir);
