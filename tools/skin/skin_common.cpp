// Helpers shared by the asset painters: colours, the seeded generator and noise, PNG and DIB
// encoding, the title font, blur.
#include "skin_art.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Splits a 0xRRGGBB value into channels from 0 to 1 and attaches the given alpha unchanged; for
// example 0xF3E5BF gives r = 243/255, about 0.953.
rgba rgba_hex(uint32_t rgb, double a) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, a};
}

// Linear blend of all four channels, alpha included: t = 0 returns x and t = 1 returns y, so a mix
// at 0.10 toward white moves each channel a tenth of the way.
rgba rgba_mix(rgba x, rgba y, double t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

void cairo_set_rgba(cairo_t* cr, rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Traces the corners clockwise from the top right as quarter arcs joined by the straight sides
// they imply. The new sub-path keeps it from joining to any current point, and r should not exceed
// half of w or h.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

uint64_t rng_next(rng& g) {
  // Each call adds a fixed odd step to the state and then scrambles the sum with xor-shifts and
  // multiplies, so the same seed always gives the same sequence.
  uint64_t z = (g.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales by 2^-53, which gives an even spread over [0, 1) that never
// reaches 1.
double rng_unit(rng& g) { return (rng_next(g) >> 11) * (1.0 / 9007199254740992.0); }

// Builds 256 random lattice values in [-1, 1) and a shuffled permutation of 0 to 255.
noise_table noise_table_make(uint64_t seed) {
  rng g{seed};
  noise_table t;
  t.values.resize(256);
  for (double& v : t.values) v = rng_unit(g) * 2 - 1;
  std::vector<int> p(256);
  for (int i = 0; i < 256; ++i) p[i] = i;
  // Fisher–Yates shuffle, walking down from the end and swapping each slot with one at or below
  // it.
  for (int i = 255; i > 0; --i) std::swap(p[i], p[rng_next(g) % (i + 1)]);
  t.perm.resize(512);
  // The permutation is stored twice over so that perm[i + 1] and perm[perm[a] + b] stay in range
  // without another mask; the largest index used is 255 + 256 = 511.
  for (int i = 0; i < 512; ++i) t.perm[i] = p[i & 255];
  return t;
}

static double fade(double t) { return t * t * (3 - 2 * t); }

// Value noise: looks up the two lattice points around x and eases between them. For x = 3.25 it
// reads points 3 and 4 with u = fade(0.25) = 0.15625, and the pattern repeats every 256 units.
double noise_1d(const noise_table& t, double x) {
  double fx = std::floor(x);
  int i = static_cast<int>(fx) & 255;
  double u = fade(x - fx);
  double a = t.values[t.perm[i]], b = t.values[t.perm[i + 1]];
  return a + (b - a) * u;
}

double noise_2d(const noise_table& t, double x, double y) {
  double fx = std::floor(x), fy = std::floor(y);
  // Masking with 255 wraps negative cells too: floor(-0.5) = -1 becomes cell 255.
  int i = static_cast<int>(fx) & 255, j = static_cast<int>(fy) & 255;
  double u = fade(x - fx), v = fade(y - fy);
  auto at = [&](int a, int b) { return t.values[t.perm[t.perm[a] + b]]; };
  double top = at(i, j) + (at(i + 1, j) - at(i, j)) * u;
  double bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * u;
  return top + (bottom - top) * v;
}

// Sums octaves that halve in amplitude while frequency grows by 2.03, with offsets so the octaves
// do not share lattice points. Dividing by the summed amplitudes keeps the result in the range of
// one octave, which needs octaves to be at least 1.
double noise_fbm_2d(const noise_table& t, double x, double y, int octaves) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += noise_2d(t, x, y) * amp;
    norm += amp;
    x = x * 2.03 + 17.1;
    y = y * 2.03 + 5.7;
    amp *= 0.5;
  }
  return sum / norm;
}

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

double smoothstep(double e0, double e1, double x) {
  double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Returns 1 on a failed open, a short write or a failed close, so data that was buffered but never
// flushed still counts as a failure.
int file_write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "skin_art: cannot write %s\n", path.c_str());
    return 1;
  }
  size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
  int closed = std::fclose(f);
  if (n != bytes.size() || closed != 0) {
    std::fprintf(stderr, "skin_art: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// Straight-alpha bytes of one premultiplied ARGB32 pixel.
static void unpremultiply(uint32_t p, uint8_t out[4]) {
  uint32_t a = p >> 24;
  uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
  // Rounds to the nearest value rather than truncating: with a = 128 and c = 64 it gives (16320 +
  // 64) / 128 = 128. The min caps results from channels above alpha, and fully transparent pixels
  // become zero.
  for (int i = 0; i < 3; ++i) out[i] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (c[i] * 255 + a / 2) / a));
  out[3] = static_cast<uint8_t>(a);
}

static void png_append(png_structp p, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + n);
}

int png_encode(cairo_surface_t* s, std::vector<uint8_t>& out) {
  // Flushes so that pending cairo drawing reaches the pixel data before it is read directly.
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  // RGB24 surfaces go out as three-channel RGB and their unused top byte is dropped. Every other
  // format is treated as premultiplied ARGB32 and written as straight RGBA.
  bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
  const uint8_t* data = cairo_image_surface_get_data(s);
  int channels = opaque ? 3 : 4;
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* dst = rows.data() + static_cast<size_t>(y) * w * channels;
    for (int x = 0; x < w; ++x) {
      uint8_t px[4];
      if (opaque) {
        px[0] = (src[x] >> 16) & 0xFF, px[1] = (src[x] >> 8) & 0xFF, px[2] = src[x] & 0xFF;
      } else {
        unpremultiply(src[x], px);
      }
      std::memcpy(dst + x * channels, px, channels);
    }
  }
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = p ? png_create_info_struct(p) : nullptr;
  if (!info) {
    png_destroy_write_struct(&p, nullptr);
    return 1;
  }
  out.clear();
  // libpng reports errors by jumping back here, and the function then returns 1.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return 1;
  }
  // Encodes into memory through png_append rather than a file, so png_write only touches the disk
  // after encoding has succeeded.
  png_set_write_fn(p, &out, png_append, nullptr);
  png_set_compression_level(p, 9);
  png_set_IHDR(p, info, w, h, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (int y = 0; y < h; ++y) png_write_row(p, rows.data() + static_cast<size_t>(y) * w * channels);
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return 0;
}

int png_write(cairo_surface_t* s, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (png_encode(s, bytes) != 0) {
    std::fprintf(stderr, "skin_art: cannot encode %s\n", path.c_str());
    return 1;
  }
  return file_write(path, bytes);
}

// Little-endian, as both the WAV and DIB headers need; put_u32 is built from two of these.
void put_u16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}

void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  put_u16(b, v & 0xFFFF);
  put_u16(b, v >> 16);
}

// Writes a 40-byte bitmap info header followed by 32-bit BGRA rows from bottom to top and then a
// 1-bit mask. This is the headerless DIB layout used inside icon and cursor resources.
std::vector<uint8_t> dib_encode(cairo_surface_t* s) {
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  // Mask rows are padded to 32 bits: a width of 34 needs 65 / 32 * 4 = 8 bytes per row.
  int mask_stride = ((w + 31) / 32) * 4;
  std::vector<uint8_t> b;
  put_u32(b, 40);
  put_u32(b, w);
  put_u32(b, 2 * h);  // colour image and mask stacked
  put_u16(b, 1);
  put_u16(b, 32);
  put_u32(b, 0);  // uncompressed
  put_u32(b, static_cast<uint32_t>(w * h * 4 + mask_stride * h));
  // Resolution and palette-count fields, all left at zero.
  for (int i = 0; i < 4; ++i) put_u32(b, 0);
  std::vector<uint8_t> mask(static_cast<size_t>(mask_stride) * h, 0);
  for (int y = h - 1; y >= 0; --y) {
    const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    int row = h - 1 - y;
    for (int x = 0; x < w; ++x) {
      uint8_t px[4];
      unpremultiply(src[x], px);
      b.push_back(px[2]);
      b.push_back(px[1]);
      b.push_back(px[0]);
      b.push_back(px[3]);
      // Sets the mask bit, highest bit first, only for pixels with zero alpha.
      if (px[3] == 0) mask[static_cast<size_t>(row) * mask_stride + x / 8] |= 0x80 >> (x % 8);
    }
  }
  b.insert(b.end(), mask.begin(), mask.end());
  return b;
}

static cairo_font_face_t* font_face_open(FT_Library lib, const std::string& path) {
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
    std::fprintf(stderr, "skin_art: cannot open font %s\n", path.c_str());
    return nullptr;
  }
  // The face lives as long as the program; cairo only borrows it.
  return cairo_ft_font_face_create_for_ft_face(face, 0);
}

int title_fonts_open(const std::string& regular_path, const std::string& bold_path, title_fonts& f) {
  // The FreeType library is set up on the first call and reused after that. Each face is opened
  // separately, so one can succeed while the call still returns 1.
  static FT_Library lib = nullptr;
  if (!lib && FT_Init_FreeType(&lib) != 0) return 1;
  f.regular = font_face_open(lib, regular_path);
  f.bold = font_face_open(lib, bold_path);
  return f.regular && f.bold ? 0 : 1;
}

// Outlines unhinted, so the shapes are the designer's at every size.
static void font_select(cairo_t* cr, cairo_font_face_t* face, double size) {
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

// One UTF-8 character at a time, so tracking can go between them.
static int utf8_char_length(const char* s) {
  auto c = static_cast<unsigned char>(*s);
  // Reads only the lead byte to find the sequence length of one to four bytes.
  return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// Measures and places each character on its own, so pairs get no kerning. Tracking goes only
// between characters, so for "AB" with advances 10 and 12 and a tracking of 1.5 the width is 23.5.
static double text_run(cairo_t* cr, cairo_font_face_t* face, double size, const char* utf8, double x, double y,
                       double tracking, bool draw) {
  font_select(cr, face, size);
  double start = x;
  for (const char* p = utf8; *p;) {
    int n = utf8_char_length(p);
    char one[5] = {};
    std::memcpy(one, p, n);
    cairo_text_extents_t e;
    cairo_text_extents(cr, one, &e);
    if (draw) {
      cairo_move_to(cr, x, y);
      cairo_text_path(cr, one);
    }
    x += e.x_advance;
    p += n;
    if (*p) x += tracking;
  }
  // The width is the same whether or not the text is drawn, so measuring first and then drawing at
  // a centred x lines up.
  return x - start;
}

double text_path_tracked(cairo_t* cr, cairo_font_face_t* face, double size, const char* utf8, double x,
                         double y, double tracking) {
  return text_run(cr, face, size, utf8, x, y, tracking, true);
}

double text_width_tracked(cairo_t* cr, cairo_font_face_t* face, double size, const char* utf8, double tracking) {
  return text_run(cr, face, size, utf8, 0, 0, tracking, false);
}

// One box pass of radius r along rows (dx = 1) or columns, on all four premultiplied channels.
static void box_pass(uint8_t* data, int w, int h, int stride, int r, bool rows) {
  int n = rows ? w : h, lines = rows ? h : w;
  // Works on a copy of the line so that each average reads the unblurred neighbours rather than
  // values this pass has already changed.
  std::vector<int> line(static_cast<size_t>(n) * 4);
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> uint8_t* {
      return rows ? data + static_cast<size_t>(l) * stride + i * 4 : data + static_cast<size_t>(i) * stride + l * 4;
    };
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) line[i * 4 + c] = at(i)[c];
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int k = -r; k <= r; ++k) {
          int j = i + k;
          // Taps beyond the edge count as zero while the divisor stays 2r + 1, so the borders fade
          // toward transparent.
          if (j >= 0 && j < n) sum += line[j * 4 + c];
        }
        at(i)[c] = static_cast<uint8_t>((sum + r) / (2 * r + 1));
      }
    }
  }
}

void blur_surface(cairo_surface_t* s, int radius) {
  if (radius <= 0) return;
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  // Three horizontal and vertical box passes come close to a Gaussian; a radius of 5 gives boxes
  // of r = 2, each 5 pixels wide.
  int r = std::max(1, radius / 2);
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(data, w, h, stride, r, true);
    box_pass(data, w, h, stride, r, false);
  }
  // The pixels were changed directly, so cairo must be told to drop any cached copy.
  cairo_surface_mark_dirty(s);
}
