// Which face draws the interface's text. A skin's font_ui.ttf comes first; behind it stands the
// system family "Segoe UI", else "Tahoma", each only when it has every Vietnamese letter (Wine's
// own Tahoma has none of the toned ones, and a face without them draws boxes), else the
// launcher's built-in face, so that a machine without either family still shows every text.
#pragma once

#include "ui/surface.h"

// Every Vietnamese letter in both cases, with each tone mark, as UTF-8: what the interface's
// texts (its own and the publisher's news) are written in.
extern const char vietnamese_letters[];

enum ui_face { face_segoe_ui = 0, face_tahoma = 1, face_builtin = 2 };

// The system families in the order they are tried (indexed by ui_face); the built-in face's name.
extern const char* const ui_system_names[2];
extern const char builtin_ui_name[];

struct ui_font_choice {
  ui_face face;      // the family behind the interface (and behind a skin font's missing styles)
  char reason[160];  // which font draws the interface and why, for the start-up log line
};

// skin_font: font_ui.ttf was loaded; the probes of "Segoe UI" and "Tahoma" for vietnamese_letters.
ui_font_choice choose_ui_font(bool skin_font, family_probe segoe_ui, family_probe tahoma);
