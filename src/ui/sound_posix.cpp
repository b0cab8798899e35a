// The click sound through libcanberra, which plays on its own thread, honours the desktop's
// event-sound setting and fails at once without a sound device.
#include <canberra.h>
#include <glib.h>

#include <cstdint>
#include <cstdio>

#include "ui/skin.h"
#include "ui/sound.h"
#include "ui/window_platform.h"

namespace {

ca_context* sound = nullptr;
bool sound_failed = false;
enum : uint32_t { click_sound_id = 1 };

// The WAV bytes as a file canberra can play: written once per distinct sound into the user's
// cache folder (named by a hash of the bytes); null when it cannot be written.
const char* click_file(void) {
  static char* path = nullptr;
  static uint64_t path_hash = 0;
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < skin.click.len; i++) hash = (hash ^ skin.click.data[i]) * 1099511628211ull;
  if (path && hash == path_hash) return path;
  g_free(path);
  path = nullptr;
  char name[40];
  snprintf(name, sizeof name, "click-%016llx.wav", (unsigned long long)hash);
  char* folder = g_build_filename(g_get_user_cache_dir(), "kaldro", nullptr);
  char* file = g_build_filename(folder, name, nullptr);
  bool ok = g_mkdir_with_parents(folder, 0700) == 0 &&
            (g_file_test(file, G_FILE_TEST_IS_REGULAR) ||
             g_file_set_contents(file, (const char*)skin.click.data, (gssize)skin.click.len, nullptr));
  g_free(folder);
  if (!ok) {
    g_free(file);
    return nullptr;
  }
  path = file;
  path_hash = hash;
  return path;
}

}  // namespace

void play_click(void) {
  if (!skin.click.len || sound_failed) return;
  if (!sound && ca_context_create(&sound) != CA_SUCCESS) {
    sound = nullptr;
    sound_failed = true;
    return;
  }
  const char* file = click_file();
  if (!file) return;
  // Asynchronous: canberra plays on its own thread and fails at once without a sound device.
  ca_context_cancel(sound, click_sound_id);
  ca_context_play(sound, click_sound_id, CA_PROP_MEDIA_FILENAME, file, CA_PROP_CANBERRA_CACHE_CONTROL, "never",
                  nullptr);
}

void sound_stop(void) {
  if (sound) ca_context_cancel(sound, click_sound_id);
}
