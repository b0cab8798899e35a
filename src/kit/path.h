// Path texts. Inside the system a path is zero-terminated UTF-8 and may mix '/' and '\'.
// It becomes a platform path only at the platform call (long_path, plain_path).
#pragma once

#ifdef _WIN32
typedef wchar_t native_char;   // UTF-16
#else
typedef char native_char;      // UTF-8
#endif

// "%s%s" when folder ends in a separator, "%s/%s" otherwise; a copy of name for an empty folder.
char* path_join(const char* folder, const char* name);
// Everything before the last run of separators; empty when there is none or it starts the text.
char* path_parent(const char* path);

// Absolute platform path for file operations. Windows: "\\?\" or "\\?\UNC\" long form through
// GetFullPathNameW. POSIX: '\' becomes '/', made absolute against the current folder, "." and
// ".." resolved textually, one trailing separator dropped (the root keeps its own).
// Fatal ("GetFullPathName failed for %s") when the path cannot be made absolute. free() it.
native_char* long_path(const char* path);
// Absolute platform path without the long-path prefix, for the shell and plain renames.
native_char* plain_path(const char* path);
// UTF-8 form of a platform path (the identity on POSIX). free() it.
char* native_to_utf8(const native_char* path);

// The text under which the file system knows a relative path, for telling whether two names are
// one file: '\' becomes '/', and on Windows every letter is upper-cased as NTFS compares names
// (ordinal, the whole of Unicode). POSIX file systems tell case apart. free() it.
char* path_case_key(const char* path);

// Creates the folder and every missing parent; true if the folder exists at the end.
bool make_dirs(const char* folder);
