// Process start-up: options, the launcher's own folder, where settings and log live, the log,
// the rename of a launcher started under its download name, the settings, the folder adoption.
#pragma once

#include <cstdint>

// The command line. Every argument after the first is compared.
struct launch_options {
  bool preview;              // --preview (or --snapshot=)
  int32_t preview_screen;    // --state=N gives N - 1 (atoi); 3 without the option
  const char* snapshot_dir;  // --snapshot=DIR, or null
  const char* install;       // --install=DIR, or null
  bool after_update;         // --after-update
  bool headless;             // --headless: one pass in the terminal, then exit
  bool repair;               // --repair: the pass discards the state database first
  bool launch;               // --launch: headless starts the game when the pass ends ready
  bool help;                 // --help or -h: the usage, then exit
  bool version;              // --version: the version, then exit
  int32_t limit_rate;        // --limit-rate=KBPS (digits only, 0: no limit); -1 without the option
  const char* unknown;       // the first argument that is none of these, or null
};

// Later arguments override earlier ones. The texts point into args.
void parse_options(int count, char** args, launch_options* o);

// The options of the process's command line (utf8_argv; argc/argv are the C entry's, ignored on
// Windows), and the launcher's own place: exe_path and exe_dir.
void read_command_line(int argc, char** argv, launch_options* o);

// Where the settings and the log live outside preview: beside the launcher when launcher.json is
// there (*beside true) or the user's data folder is unknown, else the data folder's "KALDRO".
// Only looks: nothing is made. Needs exe_dir.
char* settings_folder(bool* beside);

// After read_command_line: everything up to the configuration line of the log; sets the other
// process-wide values of app/settings.h and starts the log.
void launcher_start(const launch_options* o);

// Outside preview: shows "Đang khởi động…" and adopts the launcher's folder as the install folder
// when it holds Bin64. The caller then starts the first pass.
void launcher_show_start(void);
