/*
 * Portable path helpers: joining and trimming UTF-8 path texts, and creating a chain of folders.
 * make_dirs turns the path into platform form once with file_path. It then edits that one buffer
 * in place to create each ancestor in turn, using the platform's root length and single-folder
 * creation calls.
 */
#include "kit/path.h"

#include <cstdlib>
#include <cstring>

#include "kit/mem.h"
#include "kit/platform.h"

static bool is_separator(char c) { return c == '/' || c == '\\'; }

char* path_join(const char* folder, const char* name) {
  if (!folder || !*folder) return must_strdup(name);
  // folder is non-empty at this point, so its last character can be read.
  if (is_separator(folder[strlen(folder) - 1])) return must_printf("%s%s", folder, name);
  return must_printf("%s/%s", folder, name);
}

char* path_parent(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p; p++) {
    if (is_separator(*p)) last = p;
  }
  if (!last) return must_strdup("");
  while (last > path && is_separator(last[-1])) last--;
  size_t n = static_cast<size_t>(last - path);
  char* out = static_cast<char*>(must_alloc(n + 1));
  memcpy(out, path, n);
  out[n] = 0;
  return out;
}

native_char* file_path(const char* path) {
  // Null or empty is answered here because long_path would end the process on it.
  if (!path || !*path) return nullptr;
  return long_path(path);
}

bool make_dirs(const char* folder) {
  native_char* p = file_path(folder);
  if (!p) return false;
  bool ok = true;
  // Each separator past the root is zeroed for a moment so native_make_dir sees that ancestor,
  // then restored; the loop stops at the first failure. Example: "/a/b/c" creates "/a", then
  // "/a/b", then the whole path.
  for (size_t i = native_root_length(p); p[i] && ok; i++) {
    if (p[i] != native_separator) continue;
    p[i] = 0;
    ok = native_make_dir(p);
    p[i] = native_separator;
  }
  ok = ok && native_make_dir(p);
  free(p);
  return ok;
}
