// The install dialog's decisions, over the platform dialog's fields and message boxes.
#pragma once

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
