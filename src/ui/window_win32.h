// What the Windows install dialog shares with the main window.
#pragma once

#include <windows.h>

#include "ui/surface.h"
#include "ui/window.h"

// The main window, or null before it exists.
HWND main_window_handle(void);
// The system or skin cursor of a kind.
HCURSOR cursor_handle(cursor_kind kind);
// Copies the whole bitmap to the device context at (0, 0).
void blit_bitmap(HDC target, bitmap* b);
