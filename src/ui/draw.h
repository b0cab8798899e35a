// The drawing routines the main window and the install dialog share: rounded rectangles, labels in
// the skin's fonts, and the three kinds of button with their skin images and drawn fallbacks.
#pragma once

#include "ui/layout.h"
#include "ui/surface.h"

enum button_state { state_normal = 0, state_hover = 1, state_pressed = 2, state_disabled = 3 };

// A radius of 0.5 or less fills a plain rectangle. Equal colours fill solid, else a gradient.
void fill_rounded_rect(gfx* g, float x, float y, float w, float h, float radius, argb top, argb bottom);
void stroke_rounded_rect(gfx* g, float x, float y, float w, float h, float radius, argb colour, float pen_width);

enum label_family { family_ui = 0, family_title = 1 };
// Wrapped, vertically centred, trimmed text; nothing for "" or when no font can be made.
void draw_label(gfx* g, const char* text, float x, float y, float w, float h, float size, font_style style,
                argb colour, text_align align, label_family family);
// Width of the text on one line at 12 px, regular, interface family.
float measure_label(const char* text);

// The skin image of a button in a state: "<name>_<state>", then "<name>_normal"; null for none.
bitmap* button_image(const char* name, button_state state);

void draw_icon_button(gfx* g, int_rect r, const char* glyph, button_state state, bool close, const char* name);
void draw_link_button(gfx* g, int_rect r, const char* label, float label_size, button_state state,
                      const char* name);
void draw_action_button(gfx* g, int_rect r, const char* label, float label_size, button_state state,
                        const char* name);
