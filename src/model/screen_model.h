// The screen model: the one record through which the update worker tells the window what to show.
// One process-wide instance. Every field is guarded by screen_lock; the four flags beside it are
// atomics. Setters may be called from any thread; none logs or posts while holding the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "kit/lock.h"
#include "kit/maps.h"

struct channel_info;
struct json_node;
struct launch_info;

enum screen_state : int32_t {
  screen_checking = 0,
  screen_downloading = 1,
  screen_installing = 2,
  screen_ready = 3,
  screen_maintenance = 4,
  screen_game_running = 5,
  screen_error = 6,
  screen_not_installed = 7,
};

// Window messages the worker posts (the values of WM_APP + 1 and WM_CLOSE).
enum : uint32_t {
  msg_model_changed = 0x8001,
  msg_close = 0x0010,
};

struct news_item {
  char* title;  // never null in a valid entry
  char* date;   // "" when the document has none
  char* url;    // "" when none
  char* tags[3];
  int32_t tag_count;  // 0..3, each valid tag non-empty
};

enum : int32_t { news_max = 8 };

// What the game launch needs from the release manifest and the channel. Owned strings or null.
struct launch_block {
  char* cwd;
  char* exe;
  char* exe_7acc;
  char* args;
  char* intro_video;
  string_list block_while_running;
};

struct screen_model {
  screen_state screen;
  char status_text[512];
  uint64_t done_bytes;
  uint64_t total_bytes;  // 0: no progress value
  double phase_start;    // now_seconds when the phase's speed measurement began; 0: not begun
  double speed;          // bytes per second; 0: not measured yet
  char version_text[128];
  char release_id[64];
  char* home_url;
  char* register_url;
  char* maintenance_message;  // set only while maintenance is on ("" without a message)
  news_item news[news_max];
  int32_t news_count;
  launch_block launch;
};

extern screen_model model;

// The model's lock, created on first use; start-up takes it first of all so it exists before any
// other thread.
kit_lock* screen_lock(void);

extern std::atomic<int32_t> worker_busy;       // a pass runs (compare-and-exchange 0 -> 1 claims it)
extern std::atomic<int32_t> cancel_requested;  // the engine and downloader stop at their next check
extern std::atomic<int32_t> repair_requested;  // the next pass discards the state database first
extern std::atomic<double> last_pass_end;      // now_seconds at the end of the last pass

// How the worker reaches the window: installed by the window (or the headless mode) before the
// first pass; null while there is none. Must only queue the message, never wait for the window.
typedef void (*window_post_fn)(uint32_t msg);
extern std::atomic<window_post_fn> window_post;
void post_to_window(uint32_t msg);

// Stores the screen and the formatted status text (cut at a character boundary to fit). Clears
// the progress values unless the screen is downloading or installing. Logs "status[%d]: %s"
// except for the scan progress text, then posts msg_model_changed.
void set_status(screen_state screen, const char* fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
// The ready screen, or the maintenance screen while the channel's maintenance flag is on.
void set_ready_status(const channel_info* c, const char* wording);
// Progress of the current phase; the speed is measured from the phase's first report.
void set_progress(uint64_t done, uint64_t total);
// The build phase's report: the installing screen and text (not logged), then set_progress.
void set_build_progress(uint64_t done, uint64_t total);
// Starts a new phase: its speed is measured from its own first report.
void reset_phase_clock(void);
// Links, patch text and release name of a freshly parsed channel.
void set_channel_fields(const channel_info* c);
// The channel's maintenance message while maintenance is on ("" without one), else none.
void set_maintenance_message(const channel_info* c);
// Replaces the news list with the first eight titled items of a news "items" array (null or
// another type: an empty list).
void set_news(const json_node* items);
// Copies the manifest's launch settings and the channel's intro movie.
void set_launch_block(const launch_info* launch, const char* intro_video);

// A copy of the text cut to fit size bytes (with its terminating zero) without splitting a UTF-8
// character.
void copy_text(char* dest, size_t size, const char* text);
