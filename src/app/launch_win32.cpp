/*
 * Windows hooks for starting the game and showing messages. start_game converts the command line
 * and folder to UTF-16 and passes a null application name, so Windows takes the program from the
 * quoted first token. release_game only closes the handle, and the game keeps running.
 */
#include <windows.h>

#include <cstdlib>

#include "app/host_win32.h"
#include "app/launch.h"
#include "app/launch_win32.h"
#include "kit/utf.h"

bool start_game(const launch_command* c, child_process* child, unsigned long* error) {
  wchar_t* cmd = (wchar_t*)utf8_to_utf16(c->command_line);
  wchar_t* work = (wchar_t*)utf8_to_utf16(c->work_dir);
  bool ok = spawn_child(nullptr, cmd, work, child, error);
  free(cmd);
  free(work);
  return ok;
}

void release_game(child_process child) { CloseHandle((HANDLE)child); }

HWND message_owner = nullptr;

void message_box(message_kind kind, const char* text) {
  wchar_t* wide = (wchar_t*)utf8_to_utf16(text);
  // At most 511 UTF-16 units, never half of a surrogate pair.
  size_t n = wcslen(wide);
  if (n > 511) {
    n = 511;
    // If unit 511 (index 510) is a high surrogate, the text is cut to 510 units.
    if (wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) n--;
    wide[n] = 0;
  }
  MessageBoxW(message_owner, wide, L"KALDRO", kind == message_error ? MB_ICONERROR : MB_ICONINFORMATION);
  free(wide);
}
