// The skin: images, fonts, cursors and the click sound, each looked up by file name first in the
// "skin" folder beside the launcher and then among the built-in resources. Whatever is missing
// everywhere is drawn by code. Window thread only.
#pragma once

#include "kit/buf.h"
#include "ui/cursor.h"
#include "ui/surface.h"

struct skin_state {
  font_family* ui_system;     // "Segoe UI", else "Tahoma", with the Vietnamese letters; else the built-in face
  font_family* title_system;  // "Times New Roman", else ui_system
  font_family* ui_family;     // font_ui.ttf, else ui_system
  font_family* title_family;  // font_title.ttf, else title_system
  byte_buf ui_font_bytes;     // the private families read their fonts in place: kept for good
  byte_buf title_font_bytes;
  skin_cursor* cursor_normal;  // null: system cursors
  skin_cursor* cursor_press;   // the normal one when the skin has no press cursor
  byte_buf click;              // the click sound's WAV bytes; empty: no sound
  bitmap* background;          // the skin_bg override, or null
};

extern skin_state skin;

// The whole file from the skin folder, else the built-in resource "SKIN_…" of that name (with
// "built-in" as its source). False when neither has it.
bool load_asset(const char* file_name, byte_buf* out, const char** source);
// The decoded image "<name>.png", cached (a failure too, until unload_images); owned by the cache.
bitmap* get_image(const char* name);
// Empties the image cache and the logo shine's bitmaps.
void unload_images(void);
// A private family from the skin's font file, kept in *bytes; null (logged unless absent).
font_family* load_skin_font(const char* file_name, byte_buf* bytes);
// (Re)loads both cursors and the click sound.
void load_cursors(void);

struct skin_font {
  font* f;          // null: no font could be made
  bool embolden;    // a private family asked for a style: the caller draws twice
};
// A font of the title or interface family at a pixel size and style, with the fallbacks to the
// system family; a private family asked for a style it lacks is emboldened. Release with font_free.
skin_font make_font(bool title, float pixel_size, font_style style);

// Start-up: the interface font (logged as "skin: interface font …"), the title font, the cursors
// and click, and the background override (a path, or null for none).
void load_skin(const char* background_path);
// The preview's reload: images, cursors and click again; logs "skin reloaded".
void reload_skin(void);
