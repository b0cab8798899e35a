// The window that owns the launcher's message boxes on Windows: set by the main window once it
// exists, so a box stays in front of it and blocks it; null before (a box of its own).
#pragma once

#include <windows.h>

extern HWND message_owner;
