/*
 * POSIX side of the path layer. Texts are normalised to well-formed UTF-8 with '/' separators,
 * then made absolute and resolved purely as text, without looking at the file system. long_path
 * ends the process when no absolute form exists, while plain_path falls back to the cleaned
 * relative text. Creating a folder that already exists counts as success.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/platform.h"
#include "kit/utf.h"

const native_char native_separator = '/';

// Well-formed UTF-8 (as the Windows side sees it after its conversion), '\' turned into '/'.
static char* clean_text(const char* path) {
  // The round trip through UTF-16 is what does the repair; valid UTF-8 comes back byte for byte.
  char16_t* wide = utf8_to_utf16(path);
  char* text = utf16_to_utf8(wide);
  free(wide);
  for (char* p = text; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  return text;
}

// Absolute form with "." and ".." resolved textually and no trailing separator (except "/");
// none when the current folder is needed and unknown. An empty text has no absolute form.
static char* absolute_path(const char* text) {
  if (!*text) return nullptr;
  char* cwd = nullptr;
  if (text[0] != '/') {
    cwd = getcwd(nullptr, 0);
    if (!cwd) return nullptr;
  }
  size_t cwd_len = cwd ? strlen(cwd) : 0;
  char* joined = static_cast<char*>(must_alloc(cwd_len + strlen(text) + 2));
  // A relative text is joined to the current folder. An absolute text gets an extra leading '/',
  // which the segment loop below drops as an empty segment.
  snprintf(joined, cwd_len + strlen(text) + 2, "%s/%s", cwd ? cwd : "", text);
  free(cwd);

  // The output is never longer than the joined text, because each kept segment brings only the '/'
  // that came before it.
  char* out = static_cast<char*>(must_alloc(strlen(joined) + 2));
  size_t len = 0;
  char* rest = joined;
  // Segments are copied one at a time, each led by '/'. Empty and "." segments are dropped, and
  // ".." cuts back to the previous '/'. Example: cwd "/home/u" with "a/./b/../c" gives
  // "/home/u/a/c".
  while (*rest) {
    while (*rest == '/') rest++;
    char* end = rest;
    while (*end && *end != '/') end++;
    size_t seg = static_cast<size_t>(end - rest);
    if (seg == 2 && rest[0] == '.' && rest[1] == '.') {
      while (len > 0 && out[len - 1] != '/') len--;
      if (len > 0) len--;
    } else if (seg > 0 && !(seg == 1 && rest[0] == '.')) {
      out[len++] = '/';
      memcpy(out + len, rest, seg);
      len += seg;
    }
    rest = end;
  }
  free(joined);
  // An empty result, as from "/" or "/..", becomes the root itself.
  if (len == 0) out[len++] = '/';
  out[len] = 0;
  return out;
}

native_char* long_path(const char* path) {
  char* text = clean_text(path);
  char* full = absolute_path(text);
  free(text);
  if (!full) die("GetFullPathName failed for %s", path);
  return full;
}

native_char* plain_path(const char* path) {
  char* text = clean_text(path);
  char* full = absolute_path(text);
  // With no absolute form, the cleaned relative text is returned, so this call does not end the
  // process.
  if (!full) return text;
  free(text);
  return full;
}

char* native_to_utf8(const native_char* path) { return must_strdup(path); }

// Only a leading '/' counts as root.
size_t native_root_length(const native_char* path) { return path[0] == '/' ? 1 : 0; }

bool native_make_dir(const native_char* path) {
  // When mkdir fails, for example because the folder already exists, the call still succeeds if
  // stat finds a folder.
  if (mkdir(path, 0777) == 0) return true;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

char* path_case_key(const char* path) {
  // Case is left as it is; only the separators are made the same.
  char* key = must_strdup(path);
  for (char* p = key; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  return key;
}
