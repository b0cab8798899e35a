// What the install dialog's portable logic asks of the platform dialog (dialog_win32.cpp,
// dialog_posix.cpp): its two path fields, message boxes, the folder picker and the path rules.
#pragma once

#include <string>

// The path field of a card (0: new install, 1: existing game), as UTF-8.
std::string dialog_field_text(int card);
void dialog_set_field_text(int card, const char* text);
// Enables the selected card's field and disables the other.
void dialog_enable_field(int card);
void dialog_focus_field(int card);
// Redraws the dialog's picture.
void dialog_invalidate(void);
// Message boxes owned by the dialog, captioned "KALDRO": a warning, and a yes/no question.
void dialog_warning(const char* text);
bool dialog_ask(const char* text);
// The platform's folder picker owned by the dialog with its title; the folder (free() it) or null.
char* pick_folder(const char* title);

// Path rules. Windows: '/' becomes '\', trailing separators go while more than 3 characters stay,
// and a path needs a drive letter and colon. POSIX: trailing '/' go while more than 1 character
// stays, and a path must be absolute.
void tidy_install_path(std::string& path);
bool install_path_valid(const std::string& path);
// The folder a new install suggests: on the fixed drive (POSIX: the writable file system) with
// the most free space, "KALDRO" in its root (POSIX: ~/Games/KALDRO on the home's file system).
char* default_install_folder(void);
