/*
 * Turns the command line into launch options and runs start-up in a fixed order: host and logging
 * set-up, choosing where settings and log live, fixing the launcher's file name and old copies,
 * then loading settings with the command-line overrides. read_command_line must come before
 * launcher_start, since it sets exe_path and exe_dir, which the later steps join paths to.
 */
#include "app/startup.h"

#include <cstdlib>
#include <cstring>

#include "app/game_running.h"
#include "app/host.h"
#include "app/placement.h"
#include "app/self_update.h"
#include "app/settings.h"
#include "app/test_hooks.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "transfer/http.h"
#include "model/screen_model.h"

namespace {

bool has_prefix(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

void replace_string(char** slot, const char* value) {
  free(*slot);
  *slot = value ? must_strdup(value) : nullptr;
}

// Settings and log live beside the launcher in preview, else in settings_folder (made here).
void choose_locations(void) {
  // Preview keeps its settings and a separate log beside the launcher and never uses
  // settings_folder.
  if (preview_mode) {
    settings_path = path_join(exe_dir, "launcher.json");
    log_path = path_join(exe_dir, "launcher-preview.log");
    return;
  }
  char* base = settings_folder(&settings_beside);
  // A folder that already holds launcher.json exists; only the per-user folder is created.
  if (!settings_beside) make_dirs(base);
  settings_path = path_join(base, "launcher.json");
  log_path = path_join(base, "launcher.log");
  free(base);
}

// A launcher started under its download name takes its own name beside the game. A copy of that
// name already there wins: the running file is retired with ".old" and deleted on a later start.
void rename_download_name(void) {
  // exe_path starts with exe_dir, so what follows, past any separators, is the file name.
  const char* name = exe_path + strlen(exe_dir);
  while (*name == '/' || *name == '\\') name++;
  if (!exe_name_equal(name, "KALDRO_Launcher.exe")) return;
  char* target = path_join(exe_dir, "KALDRO_SOLMERA.exe");
  char* old = must_printf("%s.old", exe_path);
  native_char* current_native = plain_path(exe_path);
  native_char* target_native = plain_path(target);
  native_char* old_native = plain_path(old);
  bool renamed = false;
  if (file_exists(target)) {
    // Any earlier .old is removed first so that the running file can take that name.
    file_remove(old);
    renamed = rename_no_replace(current_native, old_native);
    log_msg("%s already present; %s %s", target, exe_path, renamed ? "retired" : "kept (rename failed)");
  } else if (rename_no_replace(current_native, target_native)) {
    renamed = true;
    log_msg("exe renamed %s -> %s", exe_path, target);
  } else {
    // Read right after the failed rename, before other calls can change the error code.
    unsigned long error = last_error_code();
    log_msg("exe rename to %s failed (Windows error %lu), keeping %s", target, error, exe_path);
  }
  if (renamed) {
    // In both renamed cases the shortcuts and exe_path now point at target, even when that file
    // was already present.
    repoint_shortcuts(exe_path, target);
    free(exe_path);
    exe_path = native_to_utf8(target_native);
  }
  free(current_native);
  free(target_native);
  free(old_native);
  free(target);
  free(old);
}

void adopt_launcher_folder(void) {
  // A configured folder is kept; the launcher's own folder is adopted only when it holds Bin64.
  if (settings.install_dir && *settings.install_dir) return;
  char* bin = path_join(exe_dir, "Bin64");
  bool game_folder = is_folder(bin);
  free(bin);
  if (!game_folder) return;
  replace_string(&settings.install_dir, exe_dir);
  save_settings();
  log_msg("install dir adopted: %s", exe_dir);
  place_launcher(exe_dir);
}

}  // namespace

char* settings_folder(bool* beside) {
  char* file = path_join(exe_dir, "launcher.json");
  *beside = file_exists(file);
  free(file);
  char* data = *beside ? nullptr : local_app_data();
  if (!data) return must_strdup(exe_dir);
  char* base = path_join(data, "KALDRO");
  free(data);
  return base;
}

namespace {

// A whole number of KiB per second, digits only, at most INT32_MAX.
bool kbps_value(const char* text, int32_t* out) {
  // An empty value is refused, and the bound is checked after each digit, so a long string stops
  // before int64 overflows. Example: 2147483648 is refused.
  if (!*text) return false;
  int64_t v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) return false;
  }
  *out = (int32_t)v;
  return true;
}

}  // namespace

void parse_options(int count, char** args, launch_options* o) {
  *o = {};
  // --state=N selects screen N-1, so the default 3 matches --state=4; a non-number gives atoi's 0
  // and so -1.
  o->preview_screen = 3;
  o->limit_rate = -1;
  for (int i = 1; i < count; i++) {
    const char* a = args[i];
    if (strcmp(a, "--preview") == 0) {
      o->preview = true;
    } else if (has_prefix(a, "--state=")) {
      o->preview_screen = atoi(a + 8) - 1;
    } else if (has_prefix(a, "--snapshot=")) {
      // The options keep pointers into args, which must outlive them.
      o->snapshot_dir = a + 11;
      o->preview = true;
    } else if (has_prefix(a, "--install=")) {
      o->install = a + 10;
    } else if (strcmp(a, "--after-update") == 0) {
      o->after_update = true;
    } else if (strcmp(a, "--headless") == 0) {
      o->headless = true;
    } else if (strcmp(a, "--repair") == 0) {
      o->repair = true;
    } else if (strcmp(a, "--launch") == 0) {
      o->launch = true;
    } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o->help = true;
    } else if (strcmp(a, "--version") == 0) {
      o->version = true;
    } else if (has_prefix(a, "--limit-rate=") && kbps_value(a + 13, &o->limit_rate)) {
      // taken; a value that is not a whole number is an unknown argument
    } else if (!o->unknown) {
      // Only the first unknown argument is kept.
      o->unknown = a;
    }
  }
}

void read_command_line(int argc, char** argv, launch_options* o) {
  int count = 0;
  char** args = utf8_argv(argc, argv, &count);
  parse_options(count, args, o);
  exe_path = host_exe_path();
  exe_dir = path_parent(exe_path);
}

void launcher_start(const launch_options* o) {
  host_prepare();
  screen_lock();
  log_init();
  http_init();
  preview_mode = o->preview;
  snapshot_mode = o->snapshot_dir != nullptr;
  after_update = o->after_update;

  host_init_com();
  choose_locations();
  // After a self-update the new process continues the log of the one before.
  if (!after_update) write_file_atomic(log_path, "", 0);
  log_sink = log_to_file;
  log_msg("KALDRO launcher %s starting (exe in %s, config %s)%s%s", launcher_version, exe_dir, settings_path,
          preview_mode ? " [preview]" : "", after_update ? " [after self-update]" : "");
  // Only the restart after a self-update gets here with an argument it does not know.
  if (o->unknown) log_msg("command line: %s ignored", o->unknown);
  test_hooks_load();

  if (!preview_mode) {
    // The rename comes first because it can change exe_path; remove_old_launchers then works on
    // the final path and tries to delete the .old that a retiring rename leaves.
    rename_download_name();
    remove_old_launchers();
  }
  // Loaded only after choose_locations has set settings_path.
  load_settings();
  // --install counts for this start only; nothing here saves it.
  if (o->install) replace_string(&settings.install_dir, o->install);
  limit_rate_override = o->limit_rate;
  // Runs after the --install override, so the repair looks in the folder this start uses.
  if (!preview_mode) repair_launcher_paths(settings.install_dir);
  log_msg("config: channel %s, install %s, threads %d, launch_args %s, download limit %llu KiB/s",
          settings.channel_url, settings.install_dir ? settings.install_dir : "(none)", (int)settings.threads,
          settings.launch_args ? settings.launch_args : "(manifest)",
          (unsigned long long)(download_rate_limit() / 1024));
}

void launcher_show_start(void) {
  set_status(screen_checking, "Đang khởi động…");
  // May save settings and place the launcher before the window is told that the model changed.
  adopt_launcher_folder();
  post_to_window(msg_model_changed);
}
