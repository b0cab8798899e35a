/*
 * Conversions through the Windows converter. Each direction calls it twice: once to size the
 * result, terminator included (a length of -1 means the whole zero-terminated string), and once to
 * fill the buffer. A null input or any converter failure ends the process.
 */
#include <windows.h>

#include "kit/log.h"
#include "kit/mem.h"
#include "kit/utf.h"

char16_t* utf8_to_utf16(const char* s) {
  int n = s ? MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0) : 0;
  if (n <= 0) die("utf8->utf16 failed");
  wchar_t* out = static_cast<wchar_t*>(must_alloc(static_cast<size_t>(n) * sizeof(wchar_t)));
  if (MultiByteToWideChar(CP_UTF8, 0, s, -1, out, n) <= 0) die("utf8->utf16 failed");
  return reinterpret_cast<char16_t*>(out);
}

char* utf16_to_utf8(const char16_t* s) {
  const wchar_t* w = reinterpret_cast<const wchar_t*>(s);
  int n = w ? WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr) : 0;
  if (n <= 0) die("utf16->utf8 failed");
  char* out = static_cast<char*>(must_alloc(static_cast<size_t>(n)));
  if (WideCharToMultiByte(CP_UTF8, 0, w, -1, out, n, nullptr, nullptr) <= 0) die("utf16->utf8 failed");
  return out;
}
