// Where the launcher puts itself and its shortcuts, and how it opens web links.
#pragma once

#include "kit/path.h"

// Copies the launcher into the game folder as "KALDRO_SOLMERA.exe" and makes its shortcuts
// (nothing for none or an empty folder, in preview, or when the launcher was placed by hand,
// settings_beside). Each step reports by its log line.
void place_launcher(const char* folder);
// Points existing shortcuts that name `from` at `to` after the launcher renamed itself; others
// are left alone.
void repoint_shortcuts(const char* from, const char* to);
// Opens an http or https link in the browser (other schemes are refused and logged; preview
// shows a message instead). None or "" does nothing.
void open_url(const char* url);

enum shortcut_place { shortcut_desktop, shortcut_programs };
// Platform: the shortcut "KALDRO" in the place, starting exe in work, overwriting one there.
// Windows: a shell link in CSIDL_DESKTOPDIRECTORY or CSIDL_PROGRAMS. POSIX: a desktop entry
// "KALDRO.desktop" in the folder of `xdg-user-dir DESKTOP` (when it exists) or in
// $XDG_DATA_HOME/applications, whose icon is the theme icon icon_theme_name; the menu entry
// installs that icon in every size under $XDG_DATA_HOME/icons/hicolor/. A place without a
// folder is skipped silently.
void make_shortcut(shortcut_place place, const native_char* exe, const native_char* work);

// POSIX: the name of the launcher's icon in the desktop's icon theme, and the window class that
// ties the launcher's windows to the entries that started them (the desktop entries'
// StartupWMClass, the name the window gives GTK).
extern const char icon_theme_name[];
extern const char window_class_name[];

// Platform: copies a file over another (replaced when present); POSIX keeps it runnable.
bool copy_launcher(const native_char* from, const native_char* to);
// Platform: drops the download mark, the ":Zone.Identifier" stream (nothing on POSIX).
void remove_download_mark(const native_char* file);
// Platform: two absolute paths name the same file (Windows ignores case, POSIX does not).
bool same_file_path(const native_char* a, const native_char* b);
// Platform: hands a checked http(s) link to the desktop (ShellExecuteW "open", xdg-open).
void shell_open_url(const char* url);
// What open_url hands checked links to: shell_open_url; tests replace it.
extern void (*url_opener)(const char* url);
