// The main window's behaviour, written once: hit testing, the drag area, the cursor choice, the
// press/release actions, keys, deactivation, the three timers' work and the paint pipeline. The
// platform window (window_win32.cpp, window_posix.cpp) turns its messages or signals into these
// calls and provides the operations of window_platform.h. Window thread only.
#pragma once

#include <cstdint>

#include "ui/layout.h"
#include "ui/overlays.h"
#include "ui/surface.h"

// The platform window (window_win32.cpp, window_posix.cpp). create_main_window registers and
// creates the 960 x 600 window centred on the screen with its rounded shape, installs the worker's
// message post and the window's message boxes, seeds the embers, shows the window and starts its
// timers; false when no window can be made (no display). run_message_loop returns when the window
// has closed.
bool create_main_window(void);
void run_message_loop(void);

// The hit id of a client point (0 for none).
int32_t hit_test(int x, int y);
// A point where pressing and moving moves the window (the background, outside every button, the
// open menu, the news panel and the progress strip).
bool window_drag_area(int x, int y);

enum cursor_kind { cursor_skin_normal, cursor_skin_press, cursor_arrow, cursor_hand };
// The cursor for a point: the skin's (the press one while the button is held), else the hand over
// a button and the arrow elsewhere.
cursor_kind cursor_for(int x, int y, bool held);

void window_mouse_move(int x, int y, bool left_held);
void window_mouse_leave(void);
void window_press(int x, int y);
void window_release(int x, int y);
// A drag of the window by its background begins or ends.
void window_drag_start(void);
void window_drag_end(void);

enum window_key {
  key_escape = 1,
  key_f5 = 2,
  key_digit_1 = 11,  // key_digit_1 + n - 1 for the digit n (main row or keypad), n = 1..9
};
void window_key_down(int key);
void window_deactivated(void);

// Timer 1 (500 ms; 100 ms in preview), timer 2 (33 ms), timer 3 (5 s, not in preview).
enum : int { timer_repaint = 1, timer_animation = 2, timer_poll = 3 };
int timer_interval_ms(int timer);  // 0: the timer does not run
void window_timer(int timer);

// The paint pipeline: the base picture redrawn into the base layer when full (or the first time),
// the frame layer brought back to it where overlays were or will be, and the overlays drawn at the
// current time. Returns the frame to show (null when no layer can be made); damage receives the
// parts of the window that changed (the whole window after a full paint).
struct frame_damage {
  int count;
  int_rect rects[2 * overlay_area_max];
};
bitmap* paint_window(bool full, frame_damage* damage = nullptr);

// The launcher's web links that the channel does not give.
extern const char topup_url[];
extern const char fanpage_url[];
extern const char group_url[];
