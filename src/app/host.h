// What the launcher asks of the operating system beyond the kit: its own path and command line,
// the per-user data folder, renaming itself, threads it never joins, restarting itself, and the
// console. Implemented in host_win32.cpp and host_posix.cpp.
#pragma once

#include <cstdint>

#include "kit/path.h"

// Process set-up before anything else: system-wide DPI awareness (Windows), nothing elsewhere.
void host_prepare(void);
// COM for the main thread as a single-threaded apartment (the shell links need it); result ignored.
void host_init_com(void);

// The command line as UTF-8 arguments, the launcher's own path first; lives until the process
// ends. Windows splits the process's own command line and ignores argc/argv; fatal when it cannot
// ("CommandLineToArgvW failed").
char** utf8_argv(int argc, char** argv, int* count);

// Full path of the running executable (UTF-8); fatal when the platform cannot tell.
char* host_exe_path(void);

// The user's local application data folder (Windows) or $XDG_DATA_HOME, else ~/.local/share
// (POSIX); null when it cannot be obtained.
char* local_app_data(void);

// Renames a file without replacing an existing target. False with last_error_code set.
bool rename_no_replace(const native_char* from, const native_char* to);
// The calling thread's last platform error (GetLastError, errno).
unsigned long last_error_code(void);

// Starts a thread that is never joined. False when it cannot be created.
bool start_detached_thread(void (*fn)(void* arg), void* arg);

// Marks a freshly written launcher as a program (POSIX execute bits); true on Windows.
bool make_executable(const char* path);
// True where one rename can put another file at a running program's path (POSIX). Windows
// refuses to replace a running program: it must be renamed aside first.
extern const bool running_exe_replaceable;

// A started copy of the launcher (a process handle or pid); 0 for none.
typedef intptr_t child_process;
// Starts exe with the launcher's own command line plus " --after-update". False with the
// platform's error code in *error.
bool start_after_update(const char* exe, child_process* child, unsigned long* error);
// Waits for the child to end and releases it; its exit code (1 when it cannot be told).
int wait_child(child_process child);

// Headless output: the windowed Windows program attaches to its parent's console (when it has one
// and the standard output is not already redirected) and writes UTF-8 to it.
void attach_parent_console(void);
bool stdout_is_terminal(void);
// Columns of the terminal on standard output; 80 when unknown.
int terminal_width(void);
