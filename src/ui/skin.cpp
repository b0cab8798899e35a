/*
 * Looks up each skin file in the "skin" folder beside the executable first, then among the
 * built-in resources named "SKIN_…". get_image decodes an image once and keeps it, or its failure,
 * in a small cache by name until unload_images. load_skin chooses the interface and title font
 * families with their system fallbacks, then loads the cursors, the click sound and the optional
 * background. load_cursors stops any playing click before it replaces the sound bytes, because the
 * player reads them in place. reload_skin redoes only the images, cursors and click.
 */
#include "ui/skin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/resources.h"
#include "app/settings.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "ui/font_choice.h"
#include "ui/overlays.h"
#include "ui/sound.h"

skin_state skin;

namespace {

// The interface asks for fewer names than this; later names are decoded on every call.
const int image_cache_size = 64;

struct cached_image {
  char name[40];
  bitmap* image;  // null: no source has it, or it did not decode
};

// Filled in order by get_image; the count only goes back to zero in unload_images.
cached_image image_cache[image_cache_size];
int image_cache_count = 0;

// "SKIN_" and the file name with '.' as '_' and ASCII letters upper-cased (at most 90 characters).
void resource_name(const char* file_name, char* out) {
  strcpy(out, "SKIN_");
  char* p = out + 5;
  for (int i = 0; file_name[i] && i < 90; i++) {
    char c = file_name[i];
    *p++ = c == '.' ? '_' : (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  *p = 0;
}

// Both a successful decode and a failed one are logged with the source the bytes came from. The
// file bytes are released once decoding is done.
bitmap* decode_asset(const char* file_name) {
  byte_buf bytes = {};
  const char* source;
  if (!load_asset(file_name, &bytes, &source)) return nullptr;
  bitmap* image = bitmap_decode_png(bytes.data, bytes.len);
  if (image) {
    log_msg("skin: %s %ux%u (%s)", file_name, (unsigned)bitmap_width(image), (unsigned)bitmap_height(image),
            source);
  } else {
    log_msg("skin: cannot read %s (%s; must be a PNG)", file_name, source);
  }
  buf_free(&bytes);
  return image;
}

// The cursor file's bytes go through cursor_image_from_file before cursor_create. Both buffers are
// freed on every path, and null is returned when the file is missing or cannot be converted.
skin_cursor* load_cursor(const char* file_name) {
  byte_buf bytes = {};
  const char* source;
  if (!load_asset(file_name, &bytes, &source)) return nullptr;
  byte_buf image = {};
  skin_cursor* cursor = nullptr;
  if (cursor_image_from_file(bytes.data, bytes.len, &image)) cursor = cursor_create(image.data, image.len);
  log_msg("skin: %s %s (%s)", file_name, cursor ? "loaded" : "cannot load", source);
  buf_free(&image);
  buf_free(&bytes);
  return cursor;
}

// The family behind the interface: the chosen system family, or the built-in face whose bytes
// live in the program (null, logged, when they do not load).
font_family* ui_backing_family(ui_face face) {
  // A system face is looked up by its name in ui_system_names. The built-in face's bytes belong to
  // the program, so they stay valid as long as family_from_memory needs them.
  if (face != face_builtin) return family_by_name(ui_system_names[face]);
  const uint8_t* bytes;
  size_t size;
  font_family* family = builtin_resource("FONT_UI_TTF", &bytes, &size) ? family_from_memory(bytes, size) : nullptr;
  if (!family) log_msg("skin: cannot load the built-in interface font");
  return family;
}

void load_background(const char* path) {
  byte_buf bytes = {};
  // If the file cannot be read, skin.background is not assigned; the log then fires if it is still
  // null.
  if (read_whole_file(path, &bytes)) skin.background = bitmap_decode_png(bytes.data, bytes.len);
  buf_free(&bytes);
  if (!skin.background) log_msg("skin_bg: cannot read %s", path);
}

}  // namespace

bool load_asset(const char* file_name, byte_buf* out, const char** source) {
  char* relative = must_printf("skin/%s", file_name);
  char* path = path_join(exe_dir, relative);
  free(relative);
  // A file that exists but cannot be read falls through to the built-in resource.
  bool found = file_exists(path) && read_whole_file(path, out);
  free(path);
  if (found) {
    *source = "skin folder";
    return true;
  }
  // Clears whatever a partial read left in out before the resource bytes are appended. On a full
  // miss, out is left empty.
  buf_free(out);
  char name[5 + 90 + 1];
  resource_name(file_name, name);
  const uint8_t* bytes;
  size_t size;
  if (!builtin_resource(name, &bytes, &size)) return false;
  buf_append(out, bytes, size);
  *source = "built-in";
  return true;
}

bitmap* get_image(const char* name) {
  for (int i = 0; i < image_cache_count; i++) {
    // A linear search by name. A cached null answers at once, so a missing image is not looked up
    // again.
    if (strcmp(image_cache[i].name, name) == 0) return image_cache[i].image;
  }
  char* file_name = must_printf("%s.png", name);
  bitmap* image = decode_asset(file_name);
  free(file_name);
  if (image_cache_count < image_cache_size) {
    cached_image* slot = &image_cache[image_cache_count++];
    // snprintf cuts names longer than 39 characters to fit the slot.
    snprintf(slot->name, sizeof slot->name, "%s", name);
    slot->image = image;
  }
  return image;
}

void unload_images(void) {
  for (int i = 0; i < image_cache_count; i++) bitmap_free(image_cache[i].image);
  // Zeroing the slots also clears their names, so no later lookup can match an old entry.
  memset(image_cache, 0, sizeof image_cache);
  image_cache_count = 0;
  // The shine's bitmaps were built from the logo image, so they are dropped together with it.
  drop_shine_cache();
}

font_family* load_skin_font(const char* file_name, byte_buf* bytes) {
  const char* source;
  if (!load_asset(file_name, bytes, &source)) return nullptr;
  font_family* family = family_from_memory(bytes->data, bytes->len);
  if (family) {
    log_msg("skin: font %s (%s)", file_name, source);
  } else {
    log_msg("skin: cannot load font %s (%s)", file_name, source);
    // On success the bytes stay in *bytes, since the family reads them in place; they are only
    // freed on failure.
    buf_free(bytes);
  }
  return family;
}

void load_cursors(void) {
  // The click bytes are freed next, so any playing click must be stopped first.
  sound_stop();
  buf_free(&skin.click);
  // The press cursor may be the same object as the normal one; it is freed separately only when it
  // differs, so one cursor is not freed twice.
  if (skin.cursor_press != skin.cursor_normal) cursor_free(skin.cursor_press);
  cursor_free(skin.cursor_normal);
  skin.cursor_normal = load_cursor("cursor_normal.cur");
  skin.cursor_press = load_cursor("cursor_press.cur");
  // Without a normal cursor the press cursor is dropped too, so both are null. With only a normal
  // cursor, press shares it.
  if (!skin.cursor_normal) {
    cursor_free(skin.cursor_press);
    skin.cursor_press = nullptr;
  } else if (!skin.cursor_press) {
    skin.cursor_press = skin.cursor_normal;
  }
  const char* source;
  // When neither the skin folder nor the resources have the file, skin.click stays empty and no
  // click plays.
  if (load_asset("click.wav", &skin.click, &source)) {
    log_msg("skin: click.wav %u bytes (%s)", (unsigned)skin.click.len, source);
  }
}

skin_font make_font(bool title, float pixel_size, font_style style) {
  const font_family* chosen = title ? skin.title_family : skin.ui_family;
  const font_family* system = title ? skin.title_system : skin.ui_system;
  skin_font out = {};
  // embolden is set whenever a private family gets a non-regular style, even when the bold face
  // itself is created. It is cleared when the font falls back to the system family or no font can
  // be made.
  out.embolden = style != style_regular && family_is_private(chosen);
  if (chosen) {
    out.f = font_create(chosen, pixel_size, style);
    // Falls back to the regular style of the same family before trying the system family. For
    // example, bold on a font_ui.ttf that lacks bold gives its regular face with embolden set.
    if (!out.f && style != style_regular) out.f = font_create(chosen, pixel_size, style_regular);
  }
  if (!out.f && system) {
    out.embolden = false;
    out.f = font_create(system, pixel_size, style);
    if (!out.f && style != style_regular) out.f = font_create(system, pixel_size, style_regular);
  }
  if (!out.f) out.embolden = false;
  return out;
}

void load_skin(const char* background_path) {
  // Both system candidates are probed for the Vietnamese letters before choose_ui_font decides
  // between them and the built-in face.
  family_probe segoe_ui = probe_system_family(ui_system_names[face_segoe_ui], vietnamese_letters);
  family_probe tahoma = probe_system_family(ui_system_names[face_tahoma], vietnamese_letters);
  skin.ui_family = load_skin_font("font_ui.ttf", &skin.ui_font_bytes);
  // The skin font must be loaded first, because the choice depends on whether it loaded.
  ui_font_choice choice = choose_ui_font(skin.ui_family != nullptr, segoe_ui, tahoma);
  skin.ui_system = ui_backing_family(choice.face);
  if (!skin.ui_family) skin.ui_family = skin.ui_system;
  log_msg("skin: interface font %s", choice.reason);
  skin.title_system = family_by_name("Times New Roman");
  // family_by_name can return null on Windows, so the title falls back to the interface system
  // family.
  if (!skin.title_system) skin.title_system = skin.ui_system;
  skin.title_family = load_skin_font("font_title.ttf", &skin.title_font_bytes);
  if (!skin.title_family) skin.title_family = skin.title_system;
  load_cursors();
  // A null or empty path leaves the background unset.
  if (background_path && *background_path) load_background(background_path);
}

// Fonts and the background are not touched by a reload.
void reload_skin(void) {
  unload_images();
  load_cursors();
  log_msg("skin reloaded");
}
