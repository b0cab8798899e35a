/*
 * Detects Wine by looking for Wine's own export in the already loaded ntdll.
 */
#include <windows.h>

#include "support/wine.h"

bool running_under_wine(void) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
