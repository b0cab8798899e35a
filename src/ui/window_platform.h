// What the portable window code asks of the platform window (window_win32.cpp, window_posix.cpp).
#pragma once

#include "ui/window.h"

// The bitmap the window's frames are composed in, made to suit the display; null when it
// cannot be made.
bitmap* window_frame_bitmap(int width, int height);
// A paint request for the whole window (the base picture is redrawn); coalesced by the platform.
void window_invalidate(void);
// Paints what is invalid at once (before a blocking step such as a message box).
void window_update_now(void);
// Shows a new frame without redrawing the base picture (the animation step).
void window_present_frame(void);
bool window_minimised(void);
void window_minimise(void);
// Closes the window; the message loop then ends.
void window_request_close(void);
void window_set_cursor(cursor_kind kind);
void window_capture_mouse(bool on);
// Plays the skin's click sound without waiting; nothing without one.
void play_click(void);
// A yes/no question box owned by the window; true for yes.
bool ask_yes_no(const char* text, const char* caption);
// The install dialog (modal); the chosen folder (free() it) or null.
char* run_install_dialog(void);
