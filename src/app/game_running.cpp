/*
 * Hands the launch block's name list to the platform's process check and compares names with only
 * ASCII A to Z folded to lowercase.
 */
#include "app/game_running.h"

#include "model/screen_model.h"

bool game_running(void) { return process_running(&model.launch.block_while_running); }

bool exe_name_equal(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    // Reached only when both strings end at the same point; a longer name differs at the other's
    // terminator and returns false above.
    if (!x) return true;
  }
}
