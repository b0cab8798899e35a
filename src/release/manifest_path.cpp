// Which file paths a manifest may name: relative paths that stay inside the install folder, name
// plain files there, and keep out of the work folder.
#include <cctype>
#include <cstring>

#include "release/manifest.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool equal_nocase(const char* a, size_t n, const char* b) {
  if (strlen(b) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

// Windows opens a device, not a file, for these names whatever extension follows.
bool is_device_name(const char* seg, size_t n) {
  size_t stem = 0;
  while (stem < n && seg[stem] != '.') stem++;
  static const char* const names[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* name : names)
    if (equal_nocase(seg, stem, name)) return true;
  if (stem == 4 && (equal_nocase(seg, 3, "com") || equal_nocase(seg, 3, "lpt")) && seg[3] >= '1' && seg[3] <= '9')
    return true;
  return false;
}

// ".zrq" itself, or its generated 8.3 alias ("ZRQ~1"), which reaches the same folder on Windows.
bool is_work_folder(const char* seg, size_t n) {
  if (equal_nocase(seg, n, ".zrq")) return true;
  if (n < 5 || !equal_nocase(seg, 4, "zrq~")) return false;
  for (size_t i = 4; i < n; i++)
    if (!isdigit((unsigned char)seg[i])) return false;
  return true;
}

bool segment_safe(const char* seg, size_t n, bool first) {
  // Empty ("a//b"), ".", ".." and every name Windows would trim to one of them or to another
  // name: it drops trailing dots and spaces.
  if (n == 0 || seg[n - 1] == '.' || seg[n - 1] == ' ') return false;
  if (is_device_name(seg, n)) return false;
  return !(first && is_work_folder(seg, n));
}

}  // namespace

bool manifest_path_safe(const char* path, size_t len) {
  if (len == 0 || is_separator(path[0])) return false;   // rooted, or "\\server\share"
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)path[i];
    // ':' names a drive or an alternate data stream; control bytes (NUL included) are no file name.
    if (c == ':' || c < 0x20) return false;
  }
  size_t start = 0;
  for (size_t i = 0; i <= len; i++) {
    if (i < len && !is_separator(path[i])) continue;
    if (!segment_safe(path + start, i - start, start == 0)) return false;
    start = i + 1;
  }
  return true;
}

bool release_name_plain(const char* name) {
  if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strpbrk(name, "/\\:") == nullptr;
}
