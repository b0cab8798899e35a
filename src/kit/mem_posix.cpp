/*
 * Formats errno and its message into one static buffer, then puts errno back so the caller can
 * still read it.
 */
#include "kit/mem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* win32_error_text(void) {
  static char text[256];
  int code = errno;
  char detail[200];
  const char* msg = strerror_r(code, detail, sizeof detail);
  snprintf(text, sizeof text, "error %d (%s)", code, msg);
  errno = code;
  return text;
}
