/*
 * Formats the thread's last Windows error code into a static buffer, then sets that code again so
 * later GetLastError calls still see it.
 */
#include <windows.h>

#include <cstdio>

#include "kit/mem.h"

const char* win32_error_text(void) {
  static char text[256];
  DWORD code = GetLastError();
  snprintf(text, sizeof text, "win32 error %lu", static_cast<unsigned long>(code));
  SetLastError(code);
  return text;
}
