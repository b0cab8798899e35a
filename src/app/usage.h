// The launcher's answers to the command line itself: --help, --version and a wrong argument.
#pragma once

#include "app/startup.h"

// The exit code of a command line that the launcher refuses.
enum : int { usage_exit_code = 2 };

// After read_command_line: an argument it does not know gets a one-line hint on the standard
// error, else --help prints the usage and --version the version on the standard output (the
// Windows program writes them to the console it was started from, when there is one). The
// process's exit code: usage_exit_code for the wrong argument, 0 for help and version; -1 when
// the command line asks none of them and start-up goes on. Nothing is read from the network or
// the game folder and nothing is written. The restart after a self-update carries the previous
// launcher's command line, which that launcher accepted: unknown arguments do not stop it.
int answer_command_line(const launch_options* o);
