/*
 * Walks a Toolhelp snapshot of all processes, converts each executable name from UTF-16 to UTF-8
 * and compares it with every listed name, stopping at the first match.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdlib>

#include "app/game_running.h"
#include "kit/utf.h"

bool process_running(const string_list* names) {
  if (names->count == 0) return false;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W e = {};
  // Process32FirstW needs dwSize set to the structure's size.
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e)) {
    char* name = utf16_to_utf8((const char16_t*)e.szExeFile);
    for (uint64_t i = 0; i < names->count && !found; i++) found = exe_name_equal(name, names->items[i]);
    free(name);
  }
  CloseHandle(snap);
  return found;
}
