// Process start-up: options, the launcher's own folder, where settings and log live, the log,
// the rename of a launcher started under its download name, the settings, the folder adoption.
#pragma once

#include <cstdint>

// The command line. Every argument after the first is compared; anything unknown is ignored.
struct launch_options {
  bool preview;              // --preview (or --snapshot=)
  int32_t preview_screen;    // --state=N gives N - 1 (atoi); 3 without the option
  const char* snapshot_dir;  // --snapshot=DIR, or null
  const char* install;       // --install=DIR, or null
  bool after_update;         // --after-update
  bool headless;             // --headless: one pass in the terminal, then exit
  bool repair;               // --repair: the pass discards the state database first
  bool launch;               // --launch: headless starts the game when the pass ends ready
};

// Later arguments override earlier ones. The texts point into args.
void parse_options(int count, char** args, launch_options* o);

// Everything up to the configuration line of the log; sets the process-wide values of
// app/settings.h and the log. argc/argv are the C entry's (ignored on Windows).
void launcher_start(int argc, char** argv, launch_options* o);

// Outside preview: shows "Đang khởi động…" and adopts the launcher's folder as the install folder
// when it holds Bin64. The caller then starts the first pass.
void launcher_show_start(void);
