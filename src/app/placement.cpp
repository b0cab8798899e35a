/*
 * Places the running launcher in the game folder and opens links. place_launcher copies the
 * executable and points the desktop and program-menu shortcuts at the copy. open_url checks the
 * scheme before handing the link to url_opener or, in preview, to show_message.
 */
#include "app/placement.h"

#include <cstdlib>
#include <strings.h>

#include "app/launch.h"
#include "app/settings.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"

void (*url_opener)(const char* url) = shell_open_url;

void place_launcher(const char* folder) {
  if (!folder || !*folder || preview_mode || settings_beside) return;
  char* target = path_join(folder, "KALDRO_SOLMERA.exe");
  native_char* target_native = plain_path(target);
  native_char* folder_native = plain_path(folder);
  native_char* exe_native = plain_path(exe_path);
  bool have_copy = true;
  // When the launcher already runs from the target, nothing is copied, since that would copy a
  // file onto itself.
  if (same_file_path(target_native, exe_native)) {
    log_msg("launcher copy %s -> %s: %s", exe_path, target, "already there");
  } else {
    bool ok = copy_launcher(exe_native, target_native);
    log_msg("launcher copy %s -> %s: %s", exe_path, target, ok ? "ok" : "FAILED");
    // The mark is removed only from a freshly written copy.
    if (ok) remove_download_mark(target_native);
    // An older copy from an earlier start still serves the shortcuts.
    have_copy = ok || file_exists(target);
  }
  // No shortcuts are made when no file exists at the target.
  if (have_copy) {
    make_shortcut(shortcut_desktop, target_native, folder_native);
    make_shortcut(shortcut_programs, target_native, folder_native);
  }
  free(exe_native);
  free(folder_native);
  free(target_native);
  free(target);
}

void open_url(const char* url) {
  if (!url || !*url) return;
  if (strncasecmp(url, "https://", 8) != 0 && strncasecmp(url, "http://", 7) != 0) {
    log_msg("open_url refused (not http/https): %s", url);
    return;
  }
  // Preview comes after the scheme check, so a refused link is never shown.
  if (preview_mode) {
    char* text = must_printf("Xem trước: launcher sẽ mở\n%s", url);
    show_message(message_info, text);
    free(text);
    return;
  }
  url_opener(url);
}
