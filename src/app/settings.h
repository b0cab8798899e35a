// The launcher's configuration: launcher.json over the built-in defaults, and the process-wide
// values that start-up fills (where the launcher lives, where its settings and log are).
#pragma once

#include <cstdint>

// The launcher's own version, compared against the channel's launcher and minimum versions.
extern const char launcher_version[];
// Set at build time by the publisher (CMake options KALDRO_CHANNEL_URL, KALDRO_PUBLIC_KEY).
extern const char builtin_channel_url[];
extern const char builtin_pubkey_hex[];

struct launcher_settings {
  char* channel_url;  // never null after load_settings
  char* install_dir;  // the game folder, or null
  char* skin_bg;      // PNG that replaces the skin's background, or null
  char* launch_args;  // replaces the manifest's game arguments when set (even empty)
  bool seven_accounts;
  bool close_after_launch;
  bool have_pubkey;
  int32_t threads;       // download threads as read; the downloader maps <= 0 to 8
  int32_t poll_seconds;  // never below 10
  uint8_t pubkey[32];
  int32_t download_limit_kbps;  // KiB per second for all download threads together; 0 (or below): no limit
};

extern launcher_settings settings;

// Set once by start-up (exe_path also by the start-up rename).
extern char* exe_path;
extern char* exe_dir;
extern char* settings_path;
extern bool preview_mode;
extern bool snapshot_mode;
extern bool after_update;
extern bool settings_beside;
// --limit-rate=KBPS: the download limit of this start, over the settings' (-1: none given).
extern int32_t limit_rate_override;

// The download limit in bytes per second that a pass keeps to (0: none).
uint64_t download_rate_limit(void);

// Fills settings from the built-in values and settings_path; a missing or malformed file leaves
// the defaults and is not reported.
void load_settings(void);
// Writes settings to settings_path (a fixed member order, only non-default optional keys);
// nothing in preview mode. A failed write is ignored: the in-memory settings stay.
void save_settings(void);
// Frees the record's strings and zeroes it.
void settings_free(launcher_settings* s);

// Platform: whether a path from launcher.json is taken as it stands rather than relative to
// exe_dir (Windows: a drive letter and colon, or two leading backslashes; POSIX: a leading "/").
bool settings_path_absolute(const char* path);
