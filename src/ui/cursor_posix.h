// What a skin cursor is on POSIX: its picture and hot spot, for the window to make a cursor from.
#pragma once

#include "ui/cursor.h"
#include "ui/surface.h"

struct skin_cursor {
  bitmap* image;
  int hot_x, hot_y;
};
