// Headless mode (--headless): start-up, then one full update pass on the worker thread exactly as
// the window would run it (--repair: a repair pass), with every status change printed on the
// standard output and, on a terminal, a live progress bar (bytes done and total, speed, time
// left); plain lines when the output is not a terminal.
//
// Exit codes, by the screen the pass ends on:
//   0  ready or maintenance (the game folder is current)
//   1  no pass ran or it ended without a result (preview mode, the thread could not start)
//   2  fatal error (out of memory and the like; "FATAL: ..." on the standard error), or a wrong
//      option (usage_exit_code, app/usage.h)
//   3  error screen (network, signature, data, disk space, install failure)
//   4  a game process is running, the update was held back
//   5  no install folder is set
//   6  --launch: the game could not be started (the message is on the standard error)
// --launch starts the game after a pass that ends on the ready screen; the launcher then exits
// when the game asks for the close (close_after_launch), else it stays until the game ends.
// After a self-update the new launcher continues the job; this process waits for it and exits
// with its code.
#pragma once

#include "app/startup.h"
#include "model/screen_model.h"

enum : int {
  headless_ok = 0,
  headless_no_result = 1,
  headless_error = 3,
  headless_game_running = 4,
  headless_not_installed = 5,
  headless_launch_failed = 6,
};

int headless_exit_code(screen_state screen);

// Runs after launcher_start; returns the process's exit code.
int headless_run(const launch_options* o);
