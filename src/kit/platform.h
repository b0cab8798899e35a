// What each platform provides to the portable kit code (implemented in *_win32.cpp / *_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/path.h"

struct file_handle;

// long_path for the file operations: none for a null or empty path, which names nothing, so the
// operations fail instead of ending the process. Portable (path.cpp).
native_char* file_path(const char* path);

// Paths (path_*.cpp).
extern const native_char native_separator;
// Characters of a long path that belong to its root: "\\?\C:\", "\\?\UNC\srv\share\", "/".
size_t native_root_length(const native_char* path);
// True if the folder was created or is already a folder.
bool native_make_dir(const native_char* path);

// Files (file_*.cpp). native_open creates no folders; append positions at the end.
enum native_open_mode { open_mode_read, open_mode_write, open_mode_append, open_mode_update };
file_handle* native_open(const char* path, native_open_mode mode);
int64_t native_read(file_handle* f, void* dest, uint32_t n);            // -1 on failure
int64_t native_write(file_handle* f, const void* bytes, uint32_t n);    // -1 on failure
bool native_seek(file_handle* f, uint64_t offset);
// Whether the last failed file call was refused because another program holds the file open
// (Windows: a sharing or lock violation, or access denied, which a pending delete also gives).
bool file_error_held(void);

// Threads (threads_*.cpp): starts count threads running body(args[i]) and returns when all have
// ended. Fatal ("CreateThread failed") if one cannot start.
typedef void (*thread_body_fn)(void* arg);
void threads_run(int32_t count, thread_body_fn body, void* const* args);

// Wall clock (clock_*.cpp).
struct local_time {
  int hour, minute, second, millisecond;
};
local_time local_time_now(void);
