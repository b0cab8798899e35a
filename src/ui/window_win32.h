// What the Windows install dialog shares with the main window.
#pragma once

#include <windows.h>

#include "ui/surface.h"
#include "ui/window.h"

// The main window, or null before it exists.
HWND main_window_handle(void);
// The system or skin cursor of a kind.
HCURSOR cursor_handle(cursor_kind kind);
// The cursor of the launcher's window classes: the skin's normal one, else the arrow. A skin
// reload destroys the old one, so a class is given the new one again.
HCURSOR class_cursor(void);
// Copies the whole bitmap to the device context at (0, 0).
void blit_bitmap(HDC target, bitmap* b);
// Copies these rectangles of the bitmap to the same places in the device context.
void blit_rects(HDC target, bitmap* b, const int_rect* rects, int count);
