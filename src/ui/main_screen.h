// The static picture of the main window: background, logo, news, status line, progress bar,
// buttons and the settings menu, drawn from one copy of the screen model and the window state.
#pragma once

#include <cstdint>
#include <string>

#include "model/screen_model.h"
#include "ui/surface.h"

// What one paint reads from the screen model, copied under its lock.
struct screen_copy {
  screen_state screen;
  std::string status;
  uint64_t done_bytes, total_bytes;
  double speed;
  int32_t news_count;
  struct news_row {
    std::string title, date, url;
    std::string tags[3];
    int32_t tag_count;
  } news[news_max];
  bool busy;  // worker_busy
};
screen_copy copy_screen(void);

// "%.2f GB", "%.1f MB" or "%.0f KB", by the size's own unit.
std::string format_size(uint64_t bytes);
// The line under the progress bar (empty when nothing is shown).
std::string progress_text(const screen_copy& s);
// The action button's label on the screen.
const char* action_label(screen_state screen, bool busy);
// Screens on which the action button does something (and gets the comet light).
bool action_active(screen_state screen);

// Where the parts of a news row go: the tags that fit (a tag that does not fit ends the tags), the
// date at the right end, the title between them (no room: title_right <= title_left).
struct news_row_layout {
  int tags_drawn;
  float tag_x[3], tag_width[3];
  float date_width;  // 0 without a date
  float title_left, title_right;
};
news_row_layout layout_news_row(const screen_copy::news_row& row);

// Draws the whole picture into the 960 x 600 target; nothing when no drawing context can be made.
void draw_base(bitmap* target);
