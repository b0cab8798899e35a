#include "app/self_update.h"

#include <cstdlib>
#include <cstring>

#include "app/settings.h"
#include "app/test_hooks.h"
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

// Whether a comma-separated list names a step.
bool list_names(const char* list, const char* step) {
  size_t n = strlen(step);
  for (const char* at = list; at && *at;) {
    const char* comma = strchr(at, ',');
    size_t len = comma ? (size_t)(comma - at) : strlen(at);
    if (len == n && strncmp(at, step, n) == 0) return true;
    at = comma ? comma + 1 : nullptr;
  }
  return false;
}

// Every file step of the swap passes here: the test hooks can make it fail without touching a
// file, or end the process right before it as a crash or a power loss would.
bool step_allowed(const char* step) {
  if (hooks.swap_crash && strcmp(hooks.swap_crash, step) == 0) {
    log_msg("test hooks: the process ends before the swap step %s", step);
    std::_Exit(70);
  }
  return !list_names(hooks.swap_fail, step);
}

// A launcher file that another program holds for a moment is waited for, and the player told so.
void report_held(void* path) {
  const char* file = (const char*)path;
  log_msg("self-update: %s is held by another program; waiting up to %u s", file, file_patience_ms.load() / 1000);
  const char* name = strrchr(file, '/');
  const char* back = strrchr(file, '\\');
  if (back && (!name || back > name)) name = back;
  set_status(screen_checking, "Đang chờ tệp %s được giải phóng…", name ? name + 1 : file);
}

file_patience held_patience(const char* path) { return {report_held, (void*)path}; }

// A move judged by where the file is afterwards: a rename that happened but could not be flushed
// reports failure, and the swap must not act as if the file were still at `from`.
bool move_step(const char* step, const char* from, const char* to) {
  if (!step_allowed(step)) return false;
  file_patience patience = held_patience(from);
  return file_move_patiently(from, to, &patience) || (!file_exists(from) && file_exists(to));
}

// Puts the downloaded launcher in place of the running one; false (logged) leaves a runnable
// launcher at exe_path, or, when even moving the old one back failed, at exe_path + ".old" with
// the new one beside it: the end of the pass and the next start put it back.
bool swap_in(swap_files* f) {
  if (!step_allowed("write") || !write_file_atomic(f->new_path, f->bytes.data, f->bytes.len) ||
      !make_executable(f->new_path)) {
    log_msg("self-update: cannot write %s (folder not writable?)", f->new_path);
    file_remove(f->new_path);
    return false;
  }
  if (running_exe_replaceable) {
    // One rename: the path names the old launcher or the new one at every moment.
    if (move_step("place-new", f->new_path, exe_path)) return true;
    log_msg("self-update: cannot put the new launcher in place, keeping this one");
    file_remove(f->new_path);
    return false;
  }
  file_patience old_patience = held_patience(f->old_path);
  if (file_exists(f->old_path) && !(step_allowed("remove-old") && file_remove_patiently(f->old_path, &old_patience))) {
    log_msg("self-update: %s is still in use", f->old_path);
    file_remove(f->new_path);
    return false;
  }
  // The running program moves aside and the new one takes its path at once: nothing else runs
  // between the two renames, and a start after a crash there puts ".old" back. The first rename
  // is not flushed on its own (either state after a power loss is one that start-up repairs),
  // which keeps the window to the two renames themselves.
  native_char* running = plain_path(exe_path);
  native_char* aside = plain_path(f->old_path);
  bool moved_aside = step_allowed("rename-running") &&
                     (rename_no_replace(running, aside) || (!file_exists(exe_path) && file_exists(f->old_path)));
  free(running);
  free(aside);
  if (!moved_aside) {
    log_msg("self-update: cannot rename the running launcher");
    file_remove(f->new_path);
    return false;
  }
  if (move_step("place-new", f->new_path, exe_path)) return true;
  log_msg("self-update: cannot put the new launcher in place, keeping this one");
  if (move_step("restore-old", f->old_path, exe_path)) {
    file_remove(f->new_path);
  } else {
    // Both runnable copies stay where they are; nothing deletes ".old" while the path is empty.
    log_msg("self-update: cannot move %s back to %s; it is put back later", f->old_path, exe_path);
  }
  return false;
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

bool repair_interrupted_swap(const char* path) {
  if (file_exists(path)) return true;
  char* old = must_printf("%s.old", path);
  bool restored = false;
  if (file_exists(old)) {
    restored = file_move(old, path) || file_exists(path);
    log_msg("self-update: %s is missing; %s %s", path, old, restored ? "put back" : "could not be put back");
  }
  if (restored) {
    // The half-placed download: unverified now, and the next pass fetches it again if still offered.
    char* fresh = must_printf("%s.zrqnew", path);
    file_remove(fresh);
    free(fresh);
  }
  free(old);
  return restored;
}

void repair_launcher_paths(const char* install_dir) {
  char* beside = path_join(exe_dir, "KALDRO_SOLMERA.exe");
  char* placed = install_dir && *install_dir ? path_join(install_dir, "KALDRO_SOLMERA.exe") : nullptr;
  repair_interrupted_swap(beside);
  if (placed) repair_interrupted_swap(placed);
  free(beside);
  free(placed);
}

void remove_old_launchers(void) {
  // While the own path is empty, ".old" is the last runnable copy: it goes back, never away.
  if (!repair_interrupted_swap(exe_path)) return;
  char* own_old = must_printf("%s.old", exe_path);
  char* retired = path_join(exe_dir, "KALDRO_Launcher.exe.old");
  for (const char* path : {own_old, retired}) {
    if (!file_exists(path)) continue;
    log_msg("self-update: %s %s", path, file_remove(path) ? "removed" : "still in use, removed later");
  }
  free(own_old);
  free(retired);
}
