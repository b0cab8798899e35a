// Process start shared by the Windows launcher's two children: the game and the restarted launcher.
#pragma once

#include <windows.h>

#include "app/host.h"

// CreateProcessW without inherited handles; on success the process handle goes to *child (the
// thread handle is closed). *error is GetLastError() on failure, 0 on success.
bool spawn_child(const wchar_t* app, wchar_t* cmd, const wchar_t* work_dir, child_process* child, unsigned long* error);
