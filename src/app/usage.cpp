/*
 * Answers the command line itself before any other start-up work. A refused argument gets a
 * one-line hint on the standard error. --help prints the usage, with the settings and log paths
 * from settings_folder, and --version prints the version. Otherwise it returns -1 so that start-up
 * continues.
 */
#include "app/usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/host.h"
#include "app/settings.h"
#include "kit/path.h"

namespace {

// The running file's name, as the player typed it.
const char* program_name(void) {
  const char* name = exe_path;
  // Keeps the text after the last slash or backslash, so "C:\Games\kaldro.exe" gives "kaldro.exe".
  for (const char* p = exe_path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void print_usage(void) {
  bool beside = false;
  // Only looks up the folder and creates nothing, so the printed paths may not exist yet.
  char* folder = settings_folder(&beside);
  char* settings_file = path_join(folder, "launcher.json");
  char* log_file = path_join(folder, "launcher.log");
  printf(
      "usage: %s [option...]\n"
      "\n"
      "Keeps the KALDRO game folder identical to the publisher's release and starts the game.\n"
      "Without options it opens the launcher's window, which checks for an update at once.\n"
      "\n"
      "Modes:\n"
      "  --headless       one update pass in the terminal, with a progress bar, then exit\n"
      "  --repair         with --headless: re-check every file of the game folder\n"
      "  --launch         with --headless: start the game when the pass ends ready\n"

      "  --preview        the window filled with sample data, for skin designers (no update)\n"
      "  --state=N        with --preview: open on sample screen N (1 to 8)\n"
      "  --snapshot=DIR   render every screen into PNG files in DIR, without a window\n"
      "\n"
      "Options:\n"
      "  --install=DIR    the game folder for this start, over the one in the settings\n"
      "  --limit-rate=KBPS\n"
      "                   download at most KBPS KiB per second, all threads together, for this\n"
      "                   start, over download_limit_kbps in the settings (0: no limit)\n"
      "  -h, --help       this text\n"
      "  --version        the launcher's version\n"
      "\n"
      "Exit codes:\n"
      "  0  --headless: the game folder is current; the window: closed\n"
      "  1  --headless: no pass ran; --snapshot: a picture could not be written\n"
      "  2  a wrong option, or a fatal error (its message is on the standard error)\n"
      "  3  --headless: the pass ended on an error\n"
      "  4  --headless: the game is running, the update waits for it\n"
      "  5  --headless: no game folder is set\n"
      "  6  --launch: the game could not be started\n"
      "\n"
      "Settings: %s\n"
      "Log:      %s\n"
      "          (rewritten at every start; --preview logs to launcher-preview.log beside the launcher)\n",
      program_name(), settings_file, log_file);
  free(log_file);
  free(settings_file);
  free(folder);
}

}  // namespace

int answer_command_line(const launch_options* o) {
  // After a self-update the command line is the previous launcher's, so unknown arguments are
  // ignored and start-up goes on.
  bool refused = o->unknown && !o->after_update;
  if (!refused && !o->help && !o->version) return -1;
  attach_parent_console();
  if (refused) {
    // A leading dash chooses the wording: "--fast" is an unknown option and "foo" an unexpected
    // argument.
    fprintf(stderr, "%s: %s '%s' (%s --help lists the options)\n", program_name(),
            o->unknown[0] == '-' ? "unknown option" : "unexpected argument", o->unknown, program_name());
    return usage_exit_code;
  }
  // When both are given, help wins over version.
  if (o->help) {
    print_usage();
  } else {
    printf("KALDRO launcher %s\n", launcher_version);
  }
  // Flushed so the text reaches the attached console before the caller exits with 0.
  fflush(stdout);
  return 0;
}
