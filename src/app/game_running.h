// Whether a process that blocks an update (a game client) is running.
#pragma once

#include "kit/maps.h"

// True when a running process's executable file name equals one of the launch block's
// block_while_running names, ignoring ASCII case. Called by the update worker, the list's only
// writer, so it reads the list without the model's lock.
bool game_running(void);

// Platform: the same check against any list. An empty list, or a process list that cannot be
// read, matches nothing.
bool process_running(const string_list* names);

// ASCII case-insensitive comparison of two executable names.
bool exe_name_equal(const char* a, const char* b);
