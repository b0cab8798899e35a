/*
 * Starts the game from the ready screen. run_launch copies the intro movie name out of the model
 * under the screen lock, then writes it into Accounts/System.cfg through system_cfg_with_intro
 * without holding the lock. Next, under the lock again, it copies model and settings fields into a
 * launch_choice, and launch_command_build turns them into strings the launch_command owns.
 * start_game and release_game are platform hooks. Every build must be followed by
 * launch_command_free.
 */
#include "app/launch.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "app/settings.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "model/screen_model.h"

// Starts as the platform box; another printer can be put in its place before any launch.
void (*show_message)(message_kind kind, const char* text) = message_box;

namespace {

const char intro_key[] = "Loading_Video";

bool is_intro_key(const std::string& line) {
  // sizeof intro_key counts the NUL, so at least one character must follow the 13-letter key.
  // "loading_video = x" matches, while "Loading_Video" alone and "Loading_VideoX=1" do not.
  if (line.size() < sizeof intro_key || strncasecmp(line.c_str(), intro_key, sizeof intro_key - 1) != 0) return false;
  char next = line[sizeof intro_key - 1];
  return next == '\t' || next == ' ' || next == '=';
}

void to_backslashes(char* s) {
  for (; *s; s++)
    if (*s == '/') *s = '\\';
}

}  // namespace

bool system_cfg_with_intro(const char* text, size_t len, const char* movie, std::string* out) {
  std::string line = std::string(intro_key) + "=" + movie + "\r\n";
  // An empty or unreadable file becomes a new one holding only the section header and the key.
  if (!text || len == 0) {
    *out = "[Variable]\r\n" + line;
    return true;
  }
  // Lines split at "\n" with one "\r" dropped; walked by length so that a NUL byte in the file
  // does not cut off the rest of it.
  std::string_view rest(text, len);
  out->clear();
  bool found = false, inserted = false;
  // For example, "[Variable]\nA=1" becomes "[Variable]\r\nLoading_Video=m\r\nA=1\r\n". A last line
  // with no newline still gets "\r\n".
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view l = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    std::string whole(l);
    if (is_intro_key(whole)) found = true;
    out->append(whole).append("\r\n");
    // The key goes right after the first header that is exactly "[Variable]" in any case; a header
    // with blanks around it does not count.
    if (!inserted && whole.size() == 10 && strncasecmp(whole.c_str(), "[Variable]", 10) == 0) {
      *out += line;
      inserted = true;
    }
  }
  // The key counts anywhere in the file, even outside [Variable], and then the built text is not
  // used.
  if (found) return false;
  // When no such section exists, one is appended at the end.
  if (!inserted) *out += "[Variable]\r\n" + line;
  return true;
}

void mark_intro_seen(const char* install_dir, const char* movie) {
  char* folder = path_join(install_dir, "Accounts");
  char* file = path_join(folder, "System.cfg");
  byte_buf old = {};
  bool readable = read_whole_file(file, &old);
  std::string text;
  bool changed = system_cfg_with_intro(readable ? (const char*)old.data : nullptr, readable ? old.len : 0, movie, &text);
  buf_free(&old);
  if (changed) {
    // Accounts may not exist yet on a fresh install.
    bool ok = make_dirs(folder) && write_file_atomic(file, text.data(), text.size());
    log_msg("intro movie %s marked as seen in %s: %s", movie, file, ok ? "ok" : "FAILED");
  }
  free(file);
  free(folder);
}

void launch_command_build(const launch_choice* c, launch_command* out) {
  // exe_7acc is used only when the setting is on and the name is non-empty; otherwise exe is used,
  // and "Game.exe" when both are missing.
  const char* name = c->seven_accounts && c->exe_7acc && *c->exe_7acc ? c->exe_7acc : c->exe;
  if (!name || !*name) name = "Game.exe";
  // A non-null launch_args wins even when it is "".
  const char* args = c->launch_args ? c->launch_args : c->args ? c->args : "";
  out->work_dir = path_join(c->install_dir, c->cwd ? c->cwd : "Bin64");
  out->exe = path_join(out->work_dir, name);
  out->args = must_strdup(args);
  // Only the executable is quoted. Empty args leave a trailing space.
  out->command_line = must_printf("\"%s\" %s", out->exe, args);
  // The conversion also turns any '/' inside the arguments into '\'.
  to_backslashes(out->work_dir);
  to_backslashes(out->exe);
  to_backslashes(out->command_line);
}

void launch_command_free(launch_command* c) {
  free(c->work_dir);
  free(c->exe);
  free(c->args);
  free(c->command_line);
  *c = {};
}

char* launch_failure_text(unsigned long code, const char* exe_path) {
  return must_printf(
      "Không chạy được game (lỗi Windows %lu).\n%s\n\nHãy vào Cài đặt (nút bánh răng) → Sửa lỗi game, hoặc cài lại.",
      code, exe_path);
}

bool run_launch(child_process* keep) {
  const char* install = settings.install_dir;
  if (!install || !*install) {
    // The ready screen is reached only with a game folder; never write into the current folder.
    log_msg("launch: no install folder set");
    return false;
  }
  // The model is read only under the lock; the copy lets the file write happen after the lock is
  // released.
  lock_enter(screen_lock());
  char* movie = model.launch.intro_video && *model.launch.intro_video ? must_strdup(model.launch.intro_video) : nullptr;
  lock_leave(screen_lock());
  if (movie) mark_intro_seen(install, movie);
  free(movie);

  launch_command c = {};
  lock_enter(screen_lock());
  launch_choice choice = {install,          model.launch.cwd,     model.launch.exe,       model.launch.exe_7acc,
                          model.launch.args, settings.launch_args, settings.seven_accounts};
  // choice points into the model, so the build stays under the lock; c owns copies afterwards.
  launch_command_build(&choice, &c);
  lock_leave(screen_lock());

  child_process child = 0;
  unsigned long error = 0;
  bool started = start_game(&c, &child, &error);
  log_msg("launch: %s (cwd %s) -> %s", c.command_line, c.work_dir, started ? "started" : "FAILED");
  if (started) {
    if (keep) {
      *keep = child;
    } else {
      release_game(child);
    }
    // The window closes only after a successful start.
    if (settings.close_after_launch) post_to_window(msg_close);
  } else {
    native_char* shown = plain_path(c.exe);
    char* path = native_to_utf8(shown);
    char* text = launch_failure_text(error, path);
    show_message(message_error, text);
    free(text);
    free(path);
    free(shown);
  }
  launch_command_free(&c);
  return started;
}

void launch_game(void) { run_launch(nullptr); }
