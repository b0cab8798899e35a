// Fonts and text of the cairo surface: pango lays out and draws, fontconfig finds the faces.
//
// System families live in one font map over fontconfig's usual configuration, so a family name
// gets fontconfig's best match. Private families (font bytes from the skin) live in a second map
// whose configuration holds only those fonts: a skin font that shares its name with an installed
// one is still the skin's own face, and a style it lacks is never borrowed from the system.
// Text is rendered with grayscale anti-aliasing, slight hinting and unhinted metrics, the same on
// every machine whatever its desktop settings.
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/file.h"
#include "kit/mem.h"
#include "release/hash.h"
#include "ui/surface_posix.h"

struct font_family {
  char* name;
  bool is_private;
  // The styles a private family's bytes hold (system families have them all, made up if need be).
  bool has_regular;
  bool has_bold;
};

struct font {
  PangoFontDescription* description;
  bool is_private;
};

static struct {
  PangoFontMap* system_map;
  PangoFontMap* private_map;
  FcConfig* private_config;
  cairo_font_options_t* options;
} text;

bool text_start(void) {
  if (text.system_map) return true;
  if (!FcInit()) return false;
  PangoFontMap* system_map = pango_cairo_font_map_new();
  PangoFontMap* private_map = pango_cairo_font_map_new();
  if (!PANGO_IS_FC_FONT_MAP(system_map) || !PANGO_IS_FC_FONT_MAP(private_map)) {
    g_object_unref(system_map);
    g_object_unref(private_map);
    return false;
  }
  text.system_map = system_map;
  text.private_map = private_map;
  text.private_config = FcConfigCreate();
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(private_map), text.private_config);
  text.options = cairo_font_options_create();
  cairo_font_options_set_antialias(text.options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(text.options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(text.options, CAIRO_HINT_METRICS_OFF);
  return true;
}

void text_stop(void) {
  if (!text.system_map) return;
  g_object_unref(text.system_map);
  // The font map does not release the configuration it was given when it goes: take it back first.
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(text.private_map), nullptr);
  g_object_unref(text.private_map);
  FcConfigDestroy(text.private_config);
  cairo_font_options_destroy(text.options);
  text = {};
}

// --- families and fonts --------------------------------------------------------------------------

// fontconfig's face for a family name (destroy it); null when no font is installed.
static FcPattern* match_family(const char* name) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)name);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  return match;
}

font_family* family_by_name(const char* name) {
  if (!name || !*name || !text.system_map) return nullptr;
  // Any installed font is a match once fontconfig has substituted the name.
  FcPattern* match = match_family(name);
  if (!match) return nullptr;
  FcPatternDestroy(match);
  font_family* f = (font_family*)must_zalloc(sizeof(font_family));
  f->name = must_strdup(name);
  f->has_regular = f->has_bold = true;
  return f;
}

// fontconfig reads fonts from files: the bytes go to the user's cache folder under a name made
// from their hash, written once and reused by later runs. Null without a cache folder or when it
// cannot be written.
static char* cached_font_file(const uint8_t* bytes, size_t size) {
  const char* xdg = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  char* cache;
  if (xdg && xdg[0] == '/') {
    cache = must_strdup(xdg);
  } else if (home && *home) {
    cache = must_printf("%s/.cache", home);
  } else {
    return nullptr;
  }
  uint8_t id[16];
  char hex[33];
  short_hash(bytes, size, id);
  hex_encode(id, sizeof id, hex);
  char* path = must_printf("%s/kaldro/fonts/%s.ttf", cache, hex);
  free(cache);
  uint64_t present = 0;
  if ((file_stat(path, &present, nullptr) && present == size) || write_file_atomic(path, bytes, size)) return path;
  free(path);
  return nullptr;
}

static bool same_family(FcPattern* face, const char* family) {
  FcChar8* name;
  return FcPatternGetString(face, FC_FAMILY, 0, &name) == FcResultMatch && strcmp((const char*)name, family) == 0;
}

// Upright faces only: bold from semi-bold up, regular below.
static void note_style(font_family* f, FcPattern* face) {
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(face, FC_SLANT, 0, &slant);
  if (slant != FC_SLANT_ROMAN) return;
  double weight = FC_WEIGHT_REGULAR;
  int whole;
  if (FcPatternGetInteger(face, FC_WEIGHT, 0, &whole) == FcResultMatch) {
    weight = whole;
  } else {
    FcPatternGetDouble(face, FC_WEIGHT, 0, &weight);
  }
  if (weight >= FC_WEIGHT_DEMIBOLD) {
    f->has_bold = true;
  } else {
    f->has_regular = true;
  }
}

// The family of the file's first face, with the styles of every face of that family in the file.
static font_family* read_private_family(const char* path) {
  int count = 0;
  FcPattern* first = FcFreeTypeQuery((const FcChar8*)path, 0, nullptr, &count);
  FcChar8* name;
  if (!first || FcPatternGetString(first, FC_FAMILY, 0, &name) != FcResultMatch) {
    if (first) FcPatternDestroy(first);
    return nullptr;
  }
  font_family* f = (font_family*)must_zalloc(sizeof(font_family));
  f->name = must_strdup((const char*)name);
  f->is_private = true;
  FcPatternDestroy(first);
  for (int id = 0; id < count; id++) {
    int ignored;
    FcPattern* face = FcFreeTypeQuery((const FcChar8*)path, id, nullptr, &ignored);
    if (!face) continue;
    if (same_family(face, f->name)) note_style(f, face);
    FcPatternDestroy(face);
  }
  return f;
}

font_family* family_from_memory(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || !text.private_map) return nullptr;
  char* path = cached_font_file(bytes, size);
  if (!path) return nullptr;
  font_family* f = read_private_family(path);
  if (!f) {
    file_remove(path);   // no font: keep no copy of the bytes
  } else if (FcConfigAppFontAddFile(text.private_config, (const FcChar8*)path)) {
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(text.private_map));
  } else {
    family_free(f);
    f = nullptr;
  }
  free(path);
  return f;
}

void family_free(font_family* f) {
  if (!f) return;
  free(f->name);
  free(f);
}

bool family_is_private(const font_family* f) { return f && f->is_private; }

const char* family_name(const font_family* f) { return f->name; }

PangoFontMap* family_font_map(const font_family* f) { return f->is_private ? text.private_map : text.system_map; }

family_probe probe_system_family(const char* name, const char* letters) {
  family_probe probe = {};
  FcPattern* match = name && *name && text.system_map ? match_family(name) : nullptr;
  if (!match) return probe;
  probe.present = true;
  FcCharSet* charset = nullptr;
  probe.has_letters = FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch;
  const FcChar8* p = (const FcChar8*)letters;
  int left = (int)strlen(letters);
  while (probe.has_letters && left > 0) {
    FcChar32 c;
    int used = FcUtf8ToUcs4(p, &c, left);
    if (used <= 0) break;
    probe.has_letters = FcCharSetHasChar(charset, c);
    p += used;
    left -= used;
  }
  if (left > 0) probe.has_letters = false;   // broken UTF-8 or a letter without a glyph
  FcPatternDestroy(match);
  return probe;
}

font* font_create(const font_family* family, float pixel_size, font_style style) {
  if (!family || !(pixel_size > 0)) return nullptr;
  bool bold = style == style_bold;
  if (family->is_private && !(bold ? family->has_bold : family->has_regular)) return nullptr;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family->name);
  pango_font_description_set_absolute_size(d, pixel_size * PANGO_SCALE);
  pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, PANGO_STYLE_NORMAL);
  font* f = (font*)must_alloc(sizeof(font));
  f->description = d;
  f->is_private = family->is_private;
  return f;
}

void font_free(font* f) {
  if (!f) return;
  pango_font_description_free(f->description);
  free(f);
}

// --- text ----------------------------------------------------------------------------------------

// A one-call layout of valid UTF-8 (broken bytes become replacement characters) in the font.
static PangoLayout* create_layout(cairo_t* cr, const char* utf8, const font* f) {
  PangoContext* context = pango_font_map_create_context(f->is_private ? text.private_map : text.system_map);
  pango_cairo_context_set_font_options(context, text.options);
  if (cr) pango_cairo_update_context(cr, context);
  PangoLayout* layout = pango_layout_new(context);
  g_object_unref(context);
  pango_layout_set_font_description(layout, f->description);
  if (g_utf8_validate(utf8, -1, nullptr)) {
    pango_layout_set_text(layout, utf8, -1);
  } else {
    char* valid = g_utf8_make_valid(utf8, -1);
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
  }
  return layout;
}

void gfx_draw_text(gfx* g, const char* utf8, float x, float y, float width, float height, const font* f,
                   argb colour, text_align align) {
  if (!g || !utf8 || !*utf8 || !f || !(width > 0) || !(height > 0)) return;
  cairo_t* cr = g->cr;
  PangoLayout* layout = create_layout(cr, utf8, f);
  pango_layout_set_width(layout, pango_units_from_double(width));
  // With a height, pango wraps as many lines as fit and ellipsizes the last one.
  pango_layout_set_height(layout, pango_units_from_double(height));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, align == align_centre ? PANGO_ALIGN_CENTER
                                     : align == align_far  ? PANGO_ALIGN_RIGHT
                                                           : PANGO_ALIGN_LEFT);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  double top = y + (height - (double)logical.height / PANGO_SCALE) / 2 - (double)logical.y / PANGO_SCALE;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  set_source_argb(cr, colour);
  // The layout's origin on a whole pixel keeps the hinted glyphs crisp.
  cairo_move_to(cr, std::floor(x + 0.5), std::floor(top + 0.5));
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

float text_width(const char* utf8, const font* f, float box_width, float box_height) {
  if (!utf8 || !*utf8 || !f) return 0;
  PangoLayout* layout = create_layout(nullptr, utf8, f);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  float w = (float)logical.width / PANGO_SCALE;
  // What does not fit the box is not set, so it is not measured either.
  return box_width > 0 && w > box_width ? box_width : w;
}
