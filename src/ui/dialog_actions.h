// The install dialog's decisions, over the platform dialog's fields and message boxes.
#pragma once

#include <cstdint>

#include "ui/window.h"

// The hint under the cards for the selected card's path; enables that card's field; redraws.
void update_hint(void);
// Checks the selected card's path, asking or warning as needed; the accepted folder (free() it) or
// null when the dialog stays open.
char* confirm_install(void);
// What a folder picked for a card becomes: for a new install, "KALDRO" inside it unless it already
// holds a game (Bin64) or is named KALDRO (any case).
char* picked_install_folder(const char* picked, bool new_install);
// The folder picker for a card; a picked folder goes into the card's field.
void browse_folder(bool new_install);

// The cursor over a hit id: the skin's (the press one while held), else the hand over the buttons
// and the arrow elsewhere (the cards included).
cursor_kind dialog_cursor(int32_t id, bool held);
// A press on a hit id: remembered, and the click played (not on the browse button of the card
// that is not selected, which is disabled).
void dialog_press(int32_t id);
// A release on a hit id acts when it lands on the pressed one: selects a card, opens the picker,
// checks the path for OK. True when the dialog ends, with the accepted folder (free() it) or null
// (cancel, close) in *result.
bool dialog_release(int32_t id, char** result);
