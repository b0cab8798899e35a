// Where things are in the main window, and the window's own state that the picture depends on.
#pragma once

#include <cstdint>

enum : int32_t { window_width = 960, window_height = 600 };

// Hit ids: the buttons of the table below, 100 + i for news row i, 200/201 for the menu items.
enum : int32_t {
  hit_none = 0,
  hit_play = 1,
  hit_gear = 2,
  hit_home = 3,
  hit_register = 4,
  hit_topup = 5,
  hit_fanpage = 6,
  hit_group = 7,
  hit_close = 8,
  hit_min = 9,
  hit_news_first = 100,
  hit_menu_recheck = 200,
  hit_menu_repair = 201,
};

struct int_rect {
  int left, top, right, bottom;  // right and bottom exclusive
};

struct button_def {
  int32_t id;
  const char* name;   // the skin name of its images
  int_rect rect;
  const char* label;  // drawn without an image (the action button's label changes by screen)
};

// In hit-testing and drawing order; the rectangles do not overlap.
enum : int { button_count = 9, link_button_first = 4 };
extern const button_def buttons[button_count];

// The news panel's height for a news count: one row's room at least, eight at most.
int news_panel_bottom(int32_t news_count);

// Window thread only.
struct window_state {
  bool menu_open;
  int32_t hovered_id;  // under the mouse; 0 when none
  int32_t pressed_id;  // at the last left-button press; 0 when none
};

extern window_state win;
