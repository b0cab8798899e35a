#include "app/self_update.h"

#include <cstdlib>
#include <cstring>

#include "app/settings.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/channel.h"
#include "release/hash.h"
#include "transfer/http.h"
#include "model/screen_model.h"

std::atomic<bool> self_update_tried{false};
std::atomic<bool> restart_pending{false};
std::atomic<child_process> restarted_child{0};

namespace {

// What the check holds; released on every way out.
struct swap_files {
  byte_buf bytes = {};
  char* new_path = nullptr;
  char* old_path = nullptr;
  ~swap_files() {
    buf_free(&bytes);
    free(new_path);
    free(old_path);
  }
};

bool offer_valid(const channel_info* c, uint8_t blake3[32]) {
  return c->launcher.size != 0 && c->launcher.blake3 && hex_decode(c->launcher.blake3, blake3, 32);
}

bool bytes_match(const byte_buf* b, const channel_info* c, const uint8_t expected[32]) {
  if (b->len != c->launcher.size) return false;
  file_hasher h;
  hasher_init(&h);
  hasher_update(&h, b->data, (size_t)b->len);
  uint8_t got[32];
  hasher_final(&h, got);
  return memcmp(got, expected, 32) == 0;
}

// Puts the downloaded launcher in place of the running one; false (logged) leaves the old one.
bool swap_in(swap_files* f) {
  if (!write_file_atomic(f->new_path, f->bytes.data, f->bytes.len) || !make_executable(f->new_path)) {
    log_msg("self-update: cannot write %s (folder not writable?)", f->new_path);
    file_remove(f->new_path);
    return false;
  }
  if (file_exists(f->old_path) && !file_remove(f->old_path)) {
    log_msg("self-update: %s is still in use", f->old_path);
    file_remove(f->new_path);
    return false;
  }
  if (!file_move(exe_path, f->old_path)) {
    log_msg("self-update: cannot rename the running launcher");
    file_remove(f->new_path);
    return false;
  }
  if (!file_move(f->new_path, exe_path)) {
    log_msg("self-update: cannot put the new launcher in place, keeping this one");
    file_move(f->old_path, exe_path);
    file_remove(f->new_path);
    return false;
  }
  return true;
}

}  // namespace

bool self_update_check(const channel_info* c) {
  const char* offered = c->launcher.version;
  if (!offered || !c->launcher.url || version_compare(offered, launcher_version) <= 0) return false;
  if (after_update) {
    log_msg("self-update: the channel offers launcher %s, this one (%s) was just updated; not trying again", offered,
            launcher_version);
    return false;
  }
  uint8_t expected[32];
  if (!offer_valid(c, expected)) {
    log_msg("self-update: launcher %s has no valid size/blake3 in the channel, ignored", offered);
    self_update_tried.store(true);
    return false;
  }
  self_update_tried.store(true);
  set_status(screen_checking, "Đang cập nhật launcher lên bản %s…", offered);

  swap_files f;
  if (fetch_url(c->launcher.url, c->launcher.size, &f.bytes) != 0) {
    log_msg("self-update: cannot download %s", c->launcher.url);
    return false;
  }
  if (!bytes_match(&f.bytes, c, expected)) {
    log_msg("self-update: %s does not match the channel (%llu bytes, expected %llu, or another hash), ignored",
            c->launcher.url, (unsigned long long)f.bytes.len, (unsigned long long)c->launcher.size);
    return false;
  }
  f.new_path = must_printf("%s.zrqnew", exe_path);
  f.old_path = must_printf("%s.old", exe_path);
  if (!swap_in(&f)) return false;
  if (!restart_launcher()) {
    log_msg("self-update: launcher %s is in place and runs next time", offered);
    return false;
  }
  restart_pending.store(true);
  log_msg("self-update: %s -> %s, restarting", launcher_version, offered);
  set_status(screen_checking, "Đang khởi động lại launcher…");
  post_to_window(msg_close);
  return true;
}

bool restart_launcher(void) {
  child_process child = 0;
  unsigned long error = 0;
  if (!start_after_update(exe_path, &child, &error)) {
    log_msg("self-update: cannot start the new launcher (Windows error %lu)", error);
    return false;
  }
  restarted_child.store(child);
  return true;
}

void remove_old_launchers(void) {
  char* own_old = must_printf("%s.old", exe_path);
  char* retired = path_join(exe_dir, "KALDRO_Launcher.exe.old");
  for (const char* path : {own_old, retired}) {
    if (!file_exists(path)) continue;
    log_msg("self-update: %s %s", path, file_remove(path) ? "removed" : "still in use, removed later");
  }
  free(own_old);
  free(retired);
}
