#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/platform.h"
#include "kit/utf.h"

const native_char native_separator = L'\\';

static wchar_t* backslashed(const char* path) {
  wchar_t* text = reinterpret_cast<wchar_t*>(utf8_to_utf16(path));
  for (wchar_t* p = text; *p; p++) {
    if (*p == L'/') *p = L'\\';
  }
  return text;
}

native_char* long_path(const char* path) {
  wchar_t* text = backslashed(path);
  if (text[0] == L'\\' && text[1] == L'\\' && text[2] == L'?') return text;
  // This first call only asks for the size needed, terminator included.
  DWORD need = GetFullPathNameW(text, 0, nullptr, nullptr);
  if (need == 0) die("GetFullPathName failed for %s", path);
  bool network = text[0] == L'\\' && text[1] == L'\\';
  const wchar_t* prefix = network ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  size_t prefix_len = wcslen(prefix);
  // Leaves room for the prefix, the path and its terminator, plus one spare character.
  wchar_t* out = static_cast<wchar_t*>(must_alloc((prefix_len + need + 1) * sizeof(wchar_t)));
  wcscpy(out, prefix);
  DWORD got = GetFullPathNameW(text, need + 1, out + prefix_len, nullptr);
  free(text);
  // On success the reported length leaves out the terminator, so it stays below need.
  if (got == 0 || got > need) die("GetFullPathName failed for %s", path);
  if (network) {
    // \\server\share\dir -> \\?\UNC\server\share\dir
    wchar_t* full = out + prefix_len;
    // Only the two leading backslashes of \\server are dropped, because the UNC prefix already
    // ends in one.
    size_t skip = 0;
    while (skip < 2 && full[skip] == L'\\') skip++;
    wmemmove(full, full + skip, wcslen(full + skip) + 1);
  }
  size_t len = wcslen(out);
  if (len > prefix_len + 3 && out[len - 1] == L'\\') out[len - 1] = 0;
  return out;
}

native_char* plain_path(const char* path) {
  wchar_t* text = backslashed(path);
  wchar_t* full = static_cast<wchar_t*>(must_alloc(32768 * sizeof(wchar_t)));
  // If resolution fails, or the result would fill the 32768-character buffer, the backslashed
  // input is returned as it is.
  DWORD got = GetFullPathNameW(text, 32768, full, nullptr);
  if (got == 0 || got >= 32768) {
    free(full);
    return text;
  }
  free(text);
  return full;
}

char* native_to_utf8(const native_char* path) { return utf16_to_utf8(reinterpret_cast<const char16_t*>(path)); }

// Skips the long-path prefix, then counts separators: one ends a drive root, two end the server
// and share. Example: \\?\C:\dir gives 7, the length of \\?\C:\. A path with too few separators
// counts in full.
size_t native_root_length(const native_char* path) {
  bool network = wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0;
  size_t i = network ? 8 : wcsncmp(path, L"\\\\?\\", 4) == 0 ? 4 : 0;
  for (int seps = network ? 2 : 1; path[i]; i++) {
    if (path[i] == L'\\' && --seps == 0) return i + 1;
  }
  return i;
}

bool native_make_dir(const native_char* path) {
  // A failed create still succeeds if the path is already a folder.
  if (CreateDirectoryW(path, nullptr)) return true;
  DWORD attrs = GetFileAttributesW(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

char* path_case_key(const char* path) {
  // An empty text gets an empty key without going through the converters.
  if (!*path) return must_strdup("");
  wchar_t* text = reinterpret_cast<wchar_t*>(utf8_to_utf16(path));
  int n = static_cast<int>(wcslen(text));
  wchar_t* upper = static_cast<wchar_t*>(must_alloc((n + 1) * sizeof(wchar_t)));
  // The invariant upper-case mapping is the one NTFS's ordinal case-insensitive names follow; it
  // keeps the length.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text, n, upper, n, nullptr, nullptr, 0) != n) {
    // If the mapping does not return the same length, the text is used unchanged, so the key keeps
    // its original case.
    wmemcpy(upper, text, n);
  }
  upper[n] = 0;
  // Separators are made the same after upper-casing, so '/' and '\' spellings of a path give one
  // key.
  for (wchar_t* p = upper; *p; p++) {
    if (*p == L'\\') *p = L'/';
  }
  char* key = utf16_to_utf8(reinterpret_cast<char16_t*>(upper));
  free(upper);
  free(text);
  return key;
}
