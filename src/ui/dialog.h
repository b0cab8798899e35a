// The install dialog's state, hit testing and picture. The dialog window, its two path fields and
// its modal loop are the platform's; the picture is drawn here for the window and the snapshots.
#pragma once

#include <cstdint>
#include <string>

#include "ui/layout.h"
#include "ui/surface.h"

enum : int32_t { dialog_width = 640, dialog_height = 474 };

enum : int32_t {
  dialog_hit_new_card = 1,
  dialog_hit_existing_card = 2,
  dialog_hit_browse_new = 3,
  dialog_hit_browse_existing = 4,
  dialog_hit_ok = 5,
  dialog_hit_cancel = 6,
  dialog_hit_close = 7,
};

struct dialog_state {
  bool choice_new;    // the new-install card is selected (else the existing-game card)
  bool hint_warning;  // the hint is drawn as a warning
  int32_t hovered, pressed;
  bool has_fields;    // the platform's path fields exist: the sample paths are not drawn
  char hint_text[512];
  std::string sample_paths[2];  // drawn in the path fields when there are none (snapshots)
};

extern dialog_state dialog;

// Cleared to its state at opening: nothing selected but the new-install card, no hint.
void dialog_reset(void);
// The hit id of a point in dialog coordinates (the close button first, then OK, cancel, browse
// buttons and cards); 0 for none.
int32_t dialog_hit_test(int x, int y);

// Draws the whole 640 x 474 dialog into the target.
void paint_install_dialog(bitmap* target);
