/*
 * Draws the skin's buttons, labels and rounded plates through the gfx calls. Each button first
 * looks for a skin image named after the button and its state, falling back to its "_normal"
 * image. Without an image it draws a plate in fixed colours. Labels build a font for every call
 * and free it afterwards, and a font flagged for emboldening is drawn a second time, shifted
 * right.
 */
#include "ui/draw.h"

#include <cstdio>

#include "ui/skin.h"

namespace {

// Indexed by button_state, so this order must follow the enum's: normal, hover, pressed, disabled.
const char* const state_names[] = {"normal", "hover", "pressed", "disabled"};

void draw_image_into(gfx* g, const bitmap* image, int_rect r) {
  gfx_draw_image(g, image, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// A link-style button's image: its own, else the shared "button" look.
bitmap* link_image(const char* name, button_state state) {
  // For example, "play" in the hover state tries "play_hover", then "play_normal", then
  // "button_hover", then "button_normal".
  bitmap* image = button_image(name, state);
  return image ? image : button_image("button", state);
}

}  // namespace

void fill_rounded_rect(gfx* g, float x, float y, float w, float h, float radius, argb top, argb bottom) {
  gfx_fill fill = {top, bottom};
  // Radii up to half a pixel would not show, so the plain rectangle fill is used instead.
  if (radius <= 0.5f) {
    gfx_fill_rect(g, x, y, w, h, fill);
  } else {
    gfx_fill_rounded(g, x, y, w, h, radius, fill);
  }
}

void stroke_rounded_rect(gfx* g, float x, float y, float w, float h, float radius, argb colour, float pen_width) {
  gfx_stroke_rounded(g, x, y, w, h, radius, colour, pen_width);
}

void draw_label(gfx* g, const char* text, float x, float y, float w, float h, float size, font_style style,
                argb colour, text_align align, label_family family) {
  // Null or empty text draws nothing, and no font is made for it.
  if (!text || !*text) return;
  skin_font made = make_font(family == family_title, size, style);
  if (!made.f) return;
  gfx_draw_text(g, text, x, y, w, h, made.f, colour, align);
  if (made.embolden) {
    // A fake bold made from two passes: at size 12 the shift is 0.6 px, at size 24 it is 1 px, and
    // at size 36 it is 1.5 px.
    float shift = size < 16 ? 0.6f : size / 24;
    gfx_draw_text(g, text, x + shift, y, w, h, made.f, colour, align);
  }
  font_free(made.f);
}

float measure_label(const char* text) {
  skin_font made = make_font(false, 12, style_regular);
  if (!made.f) return 0;
  // The label is measured at size 12 regular, inside a 2000 by 100 box.
  float width = text_width(text, made.f, 2000, 100);
  font_free(made.f);
  return width;
}

bitmap* button_image(const char* name, button_state state) {
  char image_name[64];
  // The name becomes "<name>_<state>" within 64 bytes; snprintf cuts off anything longer.
  snprintf(image_name, sizeof image_name, "%s_%s", name, state_names[state]);
  bitmap* image = get_image(image_name);
  // A missing normal image has nothing else to try, so null comes back, and the callers then draw
  // their plain look.
  if (image || state == state_normal) return image;
  snprintf(image_name, sizeof image_name, "%s_normal", name);
  return get_image(image_name);
}

void draw_icon_button(gfx* g, int_rect r, const char* glyph, button_state state, bool close, const char* name) {
  if (bitmap* image = button_image(name, state)) {
    draw_image_into(g, image, r);
    return;
  }
  float x = (float)r.left, y = (float)r.top, w = (float)(r.right - r.left), h = (float)(r.bottom - r.top);
  if (state != state_normal) {
    // The plate appears only off the normal state, red for the close button and brown for the
    // others.
    argb plate = close ? 0xFFA23A2A : 0xFF5A4424;
    fill_rounded_rect(g, x, y, w, h, 4, plate, plate);
  }
  draw_label(g, glyph, x, y, w, h, 16, style_regular, 0xFFF3E5BF, align_centre, family_ui);
}

void draw_link_button(gfx* g, int_rect r, const char* label, float label_size, button_state state,
                      const char* name) {
  float x = (float)r.left, y = (float)r.top, w = (float)(r.right - r.left), h = (float)(r.bottom - r.top);
  bool lit = state == state_hover || state == state_pressed;
  if (bitmap* image = link_image(name, state)) {
    draw_image_into(g, image, r);
  } else {
    if (lit) {
      fill_rounded_rect(g, x, y, w, h, 4, 0xFF4A3418, 0xFF3A2812);
    } else {
      fill_rounded_rect(g, x, y, w, h, 4, 0xFF2A1C0C, 0xFF1E1408);
    }
    stroke_rounded_rect(g, x, y, w, h, 4, state == state_disabled ? 0xFF4A3A22 : 0xFF9C7C47, 1);
  }
  // Lit means hover or pressed, which gives a gold label; disabled gives a dim one, and normal
  // gives cream.
  argb colour = state == state_disabled ? 0xFF6B5A3A : lit ? 0xFFE8C66A : 0xFFF3E5BF;
  draw_label(g, label, x, y, w, h, label_size, style_regular, colour, align_centre, family_title);
}

void draw_action_button(gfx* g, int_rect r, const char* label, float label_size, button_state state,
                        const char* name) {
  float x = (float)r.left, y = (float)r.top, w = (float)(r.right - r.left), h = (float)(r.bottom - r.top);
  if (bitmap* image = button_image(name, state)) {
    draw_image_into(g, image, r);
  } else if (state == state_disabled) {
    fill_rounded_rect(g, x, y, w, h, 10, 0xE04E3430, 0xE02C1A18);
  } else {
    // A soft golden glow: ten widening outlines, fainter outward.
    double strength = state == state_hover ? 97 : 56;
    // For example, a normal button gets an outermost outline with alpha (1/11)² × 56 = 0, and an
    // innermost one (n = 1) with (10/11)² × 56 = 46; on hover the innermost is 80.
    for (int n = 10; n >= 1; n--) {
      double fade = 1.0 - n / 11.0;
      argb alpha = (argb)(fade * fade * strength);
      stroke_rounded_rect(g, x - n + 0.5f, y - n + 0.5f, w + 2 * n - 1, h + 2 * n - 1, (float)n + 10,
                          alpha << 24 | 0xF6DA9B, 1);
    }
    if (state == state_hover) {
      fill_rounded_rect(g, x, y, w, h, 10, 0xF2AA2816, 0xF25F120C);
    } else if (state == state_pressed) {
      fill_rounded_rect(g, x, y, w, h, 10, 0xF26E160C, 0xF2380907);
    } else {
      fill_rounded_rect(g, x, y, w, h, 10, 0xEB8F1E11, 0xF24A0D0A);
    }
    // A faint highlight line, 10 px in from each end and 1.5 px below the top, drawn on the
    // fallback plate only.
    gfx_line(g, x + 10, y + 1.5f, x + w - 10, y + 1.5f, 0x40FFE6AA, 1);
  }
  if (state != state_disabled) {
    // A dark copy of the label one pixel lower serves as its shadow, and it is skipped when the
    // button is disabled.
    draw_label(g, label, x, y + 1, w, h, label_size, style_bold, 0x99000000, align_centre, family_title);
  }
  argb colour = state == state_disabled ? 0xFFA0907A : state == state_hover ? 0xFFFFFFFF : 0xFFF6DA9B;
  draw_label(g, label, x, y, w, h, label_size, style_bold, colour, align_centre, family_title);
}
