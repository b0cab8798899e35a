/*
 * Shared state between the worker threads and the window: one global screen_model guarded by one
 * lock, plus atomic flags for the current pass. Setters hold the lock only around their stores and
 * build or free heap data outside it. Most of them then post msg_model_changed through window_post
 * so the window can redraw from the model. Until window_post is set, posts are dropped.
 */
#include "model/screen_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json/json.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "release/channel.h"
#include "release/manifest.h"

screen_model model;

std::atomic<int32_t> worker_busy{0};
std::atomic<int32_t> cancel_requested{0};
std::atomic<int32_t> repair_requested{0};
std::atomic<double> last_pass_end{0};
std::atomic<window_post_fn> window_post{nullptr};

kit_lock* screen_lock(void) {
  // The function-local static is built once, on first use, and C++ makes that initialisation
  // thread-safe, so any thread may be the first caller.
  static kit_lock* lock = lock_create();
  return lock;
}

void post_to_window(uint32_t msg) {
  // The pointer is read once, so a change from another thread cannot land between the test and the
  // call.
  window_post_fn post = window_post.load();
  if (post) post(msg);
}

namespace {

// Scan progress texts change hundreds of times a pass; the log keeps only real status changes.
const char scan_text_marker[] = "kiểm tra dữ liệu";

struct model_guard {
  // Holds the screen lock for one scope and releases it on every way out of that scope.
  model_guard() { lock_enter(screen_lock()); }
  ~model_guard() { lock_leave(screen_lock()); }
};

void replace_string(char** slot, const char* value) {
  // Frees the old text, then stores a private copy or null; the slot owns whatever it holds.
  free(*slot);
  *slot = value ? must_strdup(value) : nullptr;
}

void news_item_free(news_item* n) {
  free(n->title);
  free(n->date);
  free(n->url);
  for (char*& t : n->tags) free(t);
  // Zeroing the item makes a second free harmless and makes the item read as empty.
  memset(n, 0, sizeof *n);
}

// Stores a reading of the phase clock, the values and the speed; the caller holds the lock.
void store_progress(uint64_t done, uint64_t total) {
  double now = now_seconds();
  // A zero clock, or a reading lower than the last one, starts a new phase, so one phase's speed
  // is not averaged with the phase before it.
  if (model.phase_start == 0 || done < model.done_bytes) model.phase_start = now;
  model.done_bytes = done;
  model.total_bytes = total;
  double elapsed = now - model.phase_start;
  // Speed is computed only after half a second, so early readings do not jump around. Example:
  // 50,000,000 bytes after 2 s gives 25,000,000 bytes per second.
  if (elapsed > 0.5) model.speed = (double)done / elapsed;
}

}  // namespace

void copy_text(char* dest, size_t size, const char* text) {
  size_t n = strlen(text);
  // size must be at least 1. Example: size 4 with "abé" (bytes 61 62 C3 A9) gives n = 3, which
  // lands on the continuation byte A9; stepping back to 2 stores "ab".
  if (n >= size) {
    n = size - 1;
    // Step back over continuation bytes so that no character is cut in two.
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
  }
  memcpy(dest, text, n);
  dest[n] = 0;
}

void set_status(screen_state screen, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The text is formatted before locking, so the allocation happens outside the lock.
  char* text = must_vprintf(fmt, args);
  va_end(args);
  char copy[sizeof model.status_text];
  {
    model_guard g;
    model.screen = screen;
    copy_text(model.status_text, sizeof model.status_text, text);
    // Only the downloading and installing screens keep progress numbers; any other screen clears
    // speed and byte counts.
    if (screen != screen_downloading && screen != screen_installing) {
      model.speed = 0;
      model.done_bytes = 0;
      model.total_bytes = 0;
    }
    // The copy is logged after the lock is released, so logging does not hold up other threads.
    memcpy(copy, model.status_text, sizeof copy);
  }
  free(text);
  if (!strstr(copy, scan_text_marker)) log_msg("status[%d]: %s", (int)screen, copy);
  post_to_window(msg_model_changed);
}

void set_ready_status(const channel_info* c, const char* wording) {
  // The shown version is the patch text if it is non-empty, else the current client id, else
  // empty.
  const char* version = c->patch && *c->patch ? c->patch : (c->current.client ? c->current.client : "");
  if (!c->maintenance.on) {
    set_status(screen_ready, "%s. Bản %s", wording, version);
    return;
  }
  const char* message =
      c->maintenance.message && *c->maintenance.message ? c->maintenance.message : "Máy chủ đang bảo trì";
  set_status(screen_maintenance, "%s · Đã cập nhật bản %s, vào được ngay khi máy chủ mở lại.", message, version);
}

void set_progress(uint64_t done, uint64_t total) {
  {
    model_guard g;
    store_progress(done, total);
  }
  post_to_window(msg_model_changed);
}

void set_build_progress(uint64_t done, uint64_t total) {
  {
    model_guard g;
    // Also switches to the installing screen, so a build pass needs no separate set_status call.
    model.screen = screen_installing;
    copy_text(model.status_text, sizeof model.status_text, "Đang cài đặt bản cập nhật…");
    store_progress(done, total);
  }
  post_to_window(msg_model_changed);
}

void reset_phase_clock(void) {
  model_guard g;
  // Zero makes the next store_progress start the phase clock afresh.
  model.phase_start = 0;
}

void set_channel_fields(const channel_info* c) {
  {
    model_guard g;
    replace_string(&model.home_url, c->links.home);
    replace_string(&model.register_url, c->links.register_);
    // A null patch or client text is stored as an empty string.
    copy_text(model.version_text, sizeof model.version_text, c->patch ? c->patch : "");
    copy_text(model.release_id, sizeof model.release_id, c->current.client ? c->current.client : "");
  }
  post_to_window(msg_model_changed);
}

void set_maintenance_message(const channel_info* c) {
  model_guard g;
  // Null when maintenance is off; an empty string when it is on without a message. Unlike most
  // setters, this one posts nothing.
  replace_string(&model.maintenance_message,
                 c->maintenance.on ? (c->maintenance.message ? c->maintenance.message : "") : nullptr);
}

void set_news(const json_node* items) {
  // Built outside the lock; the lock only swaps the lists.
  news_item fresh[news_max] = {};
  int32_t count = 0;
  if (items && items->type == json_array) {
    // Items without a title are skipped and do not use up one of the news_max places.
    for (const json_node* it = items->child; it && count < news_max; it = it->next) {
      const char* title = json_get_string(it, "title", nullptr);
      if (!title) continue;
      news_item* n = &fresh[count++];
      n->title = must_strdup(title);
      n->date = must_strdup(json_get_string(it, "date", ""));
      n->url = must_strdup(json_get_string(it, "url", ""));
      const json_node* tags = json_member(it, "tags");
      // An item without a tags array is still kept, with no tags.
      if (!tags || tags->type != json_array) continue;
      // At most three tags are kept; non-string and empty tags are skipped.
      for (const json_node* t = tags->child; t && n->tag_count < 3; t = t->next)
        if (t->type == json_string && *t->str) n->tags[n->tag_count++] = must_strdup(t->str);
    }
  }
  news_item old[news_max];
  {
    model_guard g;
    // The lists are swapped by plain copies. Ownership of the strings moves with them, so only the
    // old copies are freed.
    memcpy(old, model.news, sizeof old);
    memcpy(model.news, fresh, sizeof fresh);
    model.news_count = count;
  }
  // The old items are freed after the lock is released.
  for (news_item& n : old) news_item_free(&n);
  post_to_window(msg_model_changed);
}

void set_launch_block(const launch_info* launch, const char* intro_video) {
  // The names are copied before locking, so the locked section only swaps pointers; the old list
  // is freed afterwards.
  string_list names = {};
  for (uint64_t i = 0; i < launch->block_while_running.count; i++)
    string_list_push(&names, launch->block_while_running.items[i]);
  string_list old;
  {
    model_guard g;
    replace_string(&model.launch.cwd, launch->cwd);
    replace_string(&model.launch.exe, launch->exe);
    replace_string(&model.launch.exe_7acc, launch->exe_7acc);
    replace_string(&model.launch.args, launch->args);
    replace_string(&model.launch.intro_video, intro_video);
    old = model.launch.block_while_running;
    model.launch.block_while_running = names;
  }
  string_list_free(&old);
}
