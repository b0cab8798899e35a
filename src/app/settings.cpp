/*
 * Builds the settings record from built-in defaults overlaid by launcher.json, and writes it back
 * in a fixed key order. Each apply_ helper changes a field only when its key is present with the
 * right JSON type.
 */
#include "app/settings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/json.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"

launcher_settings settings;
char* exe_path = nullptr;
char* exe_dir = nullptr;
char* settings_path = nullptr;
bool preview_mode = false;
bool snapshot_mode = false;
bool after_update = false;
bool settings_beside = false;
int32_t limit_rate_override = -1;

namespace {

// Truncated toward zero; out of the 32-bit range (or not a number) gives the most negative value.
int32_t number_to_i32(double v) {
  // NaN is checked first because every comparison with it is false, so it would pass the range
  // test. Examples: 3.9 gives 3, -2.7 gives -2, 3e9 gives INT32_MIN.
  if (std::isnan(v)) return INT32_MIN;
  double t = std::trunc(v);
  if (t < (double)INT32_MIN || t > (double)INT32_MAX) return INT32_MIN;
  return (int32_t)t;
}

// A folder or file from launcher.json: empty is none; relative ones live beside the launcher.
char* resolve_setting_path(const char* value) {
  if (!*value) return nullptr;
  if (settings_path_absolute(value)) return must_strdup(value);
  // Without exe_dir, the relative value is joined to an empty base.
  return path_join(exe_dir ? exe_dir : "", value);
}

void apply_string(const json_node* root, const char* key, char** slot) {
  const char* v = json_get_string(root, key, nullptr);
  // An absent or non-string key keeps the slot's current value.
  if (!v) return;
  free(*slot);
  *slot = must_strdup(v);
}

void apply_path(const json_node* root, const char* key, char** slot) {
  const char* v = json_get_string(root, key, nullptr);
  if (!v) return;
  char* resolved = resolve_setting_path(v);
  // An empty string resolves to null and so also keeps the current value; it cannot clear a path.
  if (!resolved) return;
  free(*slot);
  *slot = resolved;
}

void apply_number(const json_node* root, const char* key, int32_t* slot) {
  const json_node* n = json_member(root, key);
  // A non-number leaves the slot as it is; a number out of range is stored as INT32_MIN.
  if (n && n->type == json_number) *slot = number_to_i32(n->num);
}

void apply_pubkey(const json_node* root) {
  uint8_t scratch[32];
  // Decoded into scratch so that the key in use changes only when the decode reports success.
  if (hex_decode(json_get_string(root, "pubkey", nullptr), scratch, sizeof scratch)) {
    memcpy(settings.pubkey, scratch, sizeof scratch);
    settings.have_pubkey = true;
  }
}

void put(byte_buf* b, const char* text) { buf_append(b, text, strlen(text)); }

void put_member(byte_buf* b, const char* key_text, const char* value) {
  put(b, key_text);
  json_put_string(b, value);
}

}  // namespace

void settings_free(launcher_settings* s) {
  free(s->channel_url);
  free(s->install_dir);
  free(s->skin_bg);
  free(s->launch_args);
  // Zeroing leaves null pointers, so freeing the record a second time frees nothing.
  memset(s, 0, sizeof *s);
}

void load_settings(void) {
  // Freed first so that a reload does not leak the previous strings.
  settings_free(&settings);
  settings.channel_url = must_strdup(builtin_channel_url);
  hex_decode(builtin_pubkey_hex, settings.pubkey, sizeof settings.pubkey);
  settings.have_pubkey = true;
  settings.threads = 8;
  settings.poll_seconds = 300;
  settings.close_after_launch = true;

  byte_buf text = {};
  // With no path or an unreadable file, the defaults above stand.
  if (!settings_path || !read_whole_file(settings_path, &text)) return;
  json_node* root = json_parse((const char*)text.data, (size_t)text.len);
  buf_free(&text);
  if (!root) return;
  // json_member finds nothing in a root that is not an object: every default stays.
  apply_string(root, "channel_url", &settings.channel_url);
  apply_path(root, "install_dir", &settings.install_dir);
  apply_path(root, "skin_bg", &settings.skin_bg);
  // Unlike the apply_ helpers these always assign, taking the default when the key is absent.
  settings.seven_accounts = json_get_bool(root, "seven_accounts", false);
  settings.close_after_launch = json_get_bool(root, "close_after_launch", true);
  apply_string(root, "launch_args", &settings.launch_args);
  apply_number(root, "threads", &settings.threads);
  apply_number(root, "poll_seconds", &settings.poll_seconds);
  apply_number(root, "download_limit_kbps", &settings.download_limit_kbps);
  // Values of 10 and below, INT32_MIN from a bad number included, become 10; 11 stays 11. threads
  // gets no such floor.
  if (settings.poll_seconds < 11) settings.poll_seconds = 10;
  apply_pubkey(root);
  json_free(root);
}

void save_settings(void) {
  if (preview_mode) return;
  byte_buf b = {};
  put_member(&b, "{\n  \"install_dir\": ", settings.install_dir);
  // Optional keys are written only when they differ from their defaults: the built-in channel, 300
  // s, no limit, the built-in key.
  if (strcmp(settings.channel_url, builtin_channel_url) != 0)
    put_member(&b, ",\n  \"channel_url\": ", settings.channel_url);
  if (settings.skin_bg) put_member(&b, ",\n  \"skin_bg\": ", settings.skin_bg);
  char* fixed = must_printf(",\n  \"seven_accounts\": %s,\n  \"close_after_launch\": %s,\n  \"threads\": %d",
                            settings.seven_accounts ? "true" : "false", settings.close_after_launch ? "true" : "false",
                            (int)settings.threads);
  put(&b, fixed);
  free(fixed);
  if (settings.poll_seconds != 300) {
    char* poll = must_printf(",\n  \"poll_seconds\": %d", (int)settings.poll_seconds);
    put(&b, poll);
    free(poll);
  }
  if (settings.download_limit_kbps > 0) {
    char* limit = must_printf(",\n  \"download_limit_kbps\": %d", (int)settings.download_limit_kbps);
    put(&b, limit);
    free(limit);
  }
  if (settings.launch_args) put_member(&b, ",\n  \"launch_args\": ", settings.launch_args);
  uint8_t builtin_key[32];
  hex_decode(builtin_pubkey_hex, builtin_key, sizeof builtin_key);
  if (settings.have_pubkey && memcmp(settings.pubkey, builtin_key, 32) != 0) {
    char hex[65];
    hex_encode(settings.pubkey, 32, hex);
    put_member(&b, ",\n  \"pubkey\": ", hex);
  }
  put(&b, "\n}\n");
  write_file_atomic(settings_path, b.data, b.len);
  buf_free(&b);
}

uint64_t download_rate_limit(void) {
  // A given override, 0 included, wins over the saved value. Example: 512 KiB/s gives 524288 bytes
  // per second; 0 or below gives 0, no limit.
  int32_t kbps = limit_rate_override >= 0 ? limit_rate_override : settings.download_limit_kbps;
  return kbps > 0 ? (uint64_t)kbps * 1024 : 0;
}
