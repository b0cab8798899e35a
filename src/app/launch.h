// Starting the game client: the intro-movie mark in the game's System.cfg, the executable,
// arguments and working folder from the launch block and the settings, the start itself and the
// message the player sees when it fails.
#pragma once

#include <cstddef>
#include <string>

#include "app/host.h"

// Pressing the action button on the ready screen: marks the intro movie as seen, starts the game
// and, with close_after_launch, posts the close message to the window. A failure is logged and
// shown in a message box; the launcher stays.
void launch_game(void);
// launch_game's steps. With keep given, a started game is handed to the caller (wait_child or
// release_game ends it) instead of released. True when the game started.
bool run_launch(child_process* keep);

// The game's settings text (len bytes) with "Loading_Video=<movie>" added to its "[Variable]"
// section, every line ended "\r\n", into *out; false when the text already holds the key (it is
// then left alone). text null: the file could not be read.
bool system_cfg_with_intro(const char* text, size_t len, const char* movie, std::string* out);
// Adds the key to <install>/Accounts/System.cfg unless it is there, and logs the write.
void mark_intro_seen(const char* install_dir, const char* movie);

// What starts the game. The paths keep the Windows form ('\' for every '/'); POSIX turns them back.
struct launch_command {
  char* work_dir;      // install folder joined with cwd ("Bin64" when unset)
  char* exe;           // work_dir joined with the executable name
  char* args;          // the arguments alone
  char* command_line;  // "\"<exe>\" <args>"
};

struct launch_choice {
  const char* install_dir;
  const char* cwd;
  const char* exe;
  const char* exe_7acc;
  const char* args;         // the manifest's
  const char* launch_args;  // the setting; replaces args when set, even empty
  bool seven_accounts;
};

void launch_command_build(const launch_choice* c, launch_command* out);
void launch_command_free(launch_command* c);

// "Không chạy được game (lỗi Windows <code>).\n<path>\n\nHãy vào Cài đặt ..." (UTF-8).
char* launch_failure_text(unsigned long code, const char* exe_path);

// Platform: starts the command in its working folder with the launcher's environment. Windows:
// CreateProcessW with the command line alone. POSIX: see launch_posix.cpp. False with the
// platform's error code in *error.
bool start_game(const launch_command* c, child_process* child, unsigned long* error);
// Platform: lets a started process go without waiting for it (POSIX: a thread reaps it, so that
// no zombie under the game's name is left to hold the next update back).
void release_game(child_process child);

enum message_kind { message_error, message_info };
// Platform: a message box captioned "KALDRO" with the error or information icon (Windows, text
// cut to 511 UTF-16 units); the standard error on POSIX, which has no toolkit here.
void message_box(message_kind kind, const char* text);
// Where launch and placement show their messages: message_box, or the headless mode's printer.
extern void (*show_message)(message_kind kind, const char* text);
