#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/platform.h"

struct file_handle {
  HANDLE h;
};

file_handle* native_open(const char* path, native_open_mode mode) {
  wchar_t* p = file_path(path);
  if (!p) return nullptr;
  HANDLE h;
  if (mode == open_mode_read) {
    h = CreateFileW(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (mode == open_mode_update) {
    h = CreateFileW(p, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  } else {
    h = CreateFileW(p, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    mode == open_mode_write ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  free(p);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (mode == open_mode_append) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) {
      CloseHandle(h);
      return nullptr;
    }
  }
  file_handle* f = static_cast<file_handle*>(must_alloc(sizeof(file_handle)));
  f->h = h;
  return f;
}

int64_t native_read(file_handle* f, void* dest, uint32_t n) {
  DWORD got = 0;
  if (!ReadFile(f->h, dest, n, &got, nullptr)) return -1;
  return got;
}

int64_t native_write(file_handle* f, const void* bytes, uint32_t n) {
  DWORD done = 0;
  if (!WriteFile(f->h, bytes, n, &done, nullptr)) return -1;
  return done;
}

bool native_seek(file_handle* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(f->h, to, nullptr, FILE_BEGIN) != 0;
}

bool file_flush(file_handle* f) { return FlushFileBuffers(f->h) != 0; }

bool file_set_size(file_handle* f, uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(f->h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// NTFS files are not sparse unless asked to be: every offset below the end reads as data.
bool file_has_data_at(file_handle* f, uint64_t offset) { return true; }

// Flushing a whole volume needs administrator rights on Windows: files are flushed one by one.
const bool volume_flush_available = false;

bool volume_flush(const char* folder) { return false; }

bool file_move_batched(const char* from, const char* to) { return file_move(from, to); }

bool file_size(file_handle* f, uint64_t* size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(f->h, &n)) return false;
  *size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

void file_close(file_handle* f) {
  if (!f) return;
  CloseHandle(f->h);
  free(f);
}

bool file_error_held(void) {
  DWORD e = GetLastError();
  return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED;
}

bool file_move(const char* from, const char* to) {
  wchar_t* src = file_path(from);
  wchar_t* dst = file_path(to);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  bool ok = src && dst && MoveFileExW(src, dst, flags);
  // A read-only target refuses to be replaced, and would then stop every later update at the
  // same file: clear the attribute and try once more (and put it back if that fails too).
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (!ok && src && dst && GetLastError() == ERROR_ACCESS_DENIED) attrs = GetFileAttributesW(dst);
  bool read_only_file = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
                        !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  if (read_only_file && SetFileAttributesW(dst, attrs & ~FILE_ATTRIBUTE_READONLY)) {
    ok = MoveFileExW(src, dst, flags);
    if (!ok) {
      DWORD error = GetLastError();
      SetFileAttributesW(dst, attrs);
      SetLastError(error);
    }
  }
  free(src);
  free(dst);
  return ok;
}

bool file_remove(const char* path) {
  wchar_t* p = file_path(path);
  if (!p) return false;
  bool ok = DeleteFileW(p) || GetLastError() == ERROR_FILE_NOT_FOUND;
  // A read-only file refuses the delete: clear the attribute and try once more (and put it back
  // if that fails too, so the file stays as the player left it).
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) attrs = GetFileAttributesW(p);
  bool read_only_file = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
                        !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  if (read_only_file && SetFileAttributesW(p, attrs & ~FILE_ATTRIBUTE_READONLY)) {
    ok = DeleteFileW(p) || GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!ok) {
      DWORD error = GetLastError();
      SetFileAttributesW(p, attrs);
      SetLastError(error);
    }
  }
  free(p);
  return ok;
}

static DWORD attributes_of(const char* path) {
  wchar_t* p = file_path(path);
  if (!p) return INVALID_FILE_ATTRIBUTES;
  DWORD attrs = GetFileAttributesW(p);
  free(p);
  return attrs;
}

bool file_exists(const char* path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

bool is_folder(const char* path) {
  DWORD attrs = attributes_of(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool file_stat(const char* path, uint64_t* size, uint64_t* mtime_ns) {
  wchar_t* p = file_path(path);
  if (!p) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool ok = GetFileAttributesExW(p, GetFileExInfoStandard, &data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  free(p);
  if (!ok) return false;
  if (size) *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (mtime_ns) {
    // 100 ns units since 1601 -> ns since 1970, wrapping like the unsigned arithmetic it is.
    uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    *mtime_ns = ticks * 100 + 0x5e6684f4b3960000ull;
  }
  return true;
}

static wchar_t* join_native(const wchar_t* folder, const wchar_t* name) {
  size_t a = wcslen(folder), b = wcslen(name);
  wchar_t* out = static_cast<wchar_t*>(must_alloc((a + b + 2) * sizeof(wchar_t)));
  wmemcpy(out, folder, a);
  out[a] = L'\\';
  wmemcpy(out + a + 1, name, b + 1);
  return out;
}

// A read-only folder cannot be removed; the attribute means nothing else to us.
static bool remove_folder(const wchar_t* folder, DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(folder, attrs & ~FILE_ATTRIBUTE_READONLY);
  return RemoveDirectoryW(folder) != 0;
}

// Deletes what is inside the folder (long form), never entering a junction or folder link. On
// failure the last error is the first failure's, which tells whether another program held a file.
static bool remove_contents(const wchar_t* folder) {
  wchar_t* pattern = join_native(folder, L"*");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  free(pattern);
  if (find == INVALID_HANDLE_VALUE) return true;   // cannot be listed: no entries
  bool ok = true;
  DWORD first_error = 0;
  auto note = [&first_error](bool done) {
    if (!done && !first_error) first_error = GetLastError();
    return done;
  };
  do {
    const wchar_t* name = found.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    wchar_t* child = join_native(folder, name);
    DWORD attrs = found.dwFileAttributes;
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ok = note(RemoveDirectoryW(child) != 0) && ok;
    } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      ok = note(remove_contents(child)) && ok;
      ok = note(remove_folder(child, attrs)) && ok;
    } else {
      SetFileAttributesW(child, FILE_ATTRIBUTE_NORMAL);
      ok = note(DeleteFileW(child) != 0) && ok;
    }
    free(child);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  if (!ok) SetLastError(first_error);
  return ok;
}

bool remove_tree(const char* folder) {
  wchar_t* p = file_path(folder);
  DWORD attrs = p ? GetFileAttributesW(p) : INVALID_FILE_ATTRIBUTES;
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    free(p);
    return true;
  }
  bool ok;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A junction or folder link goes as a link; its target is never entered.
    ok = RemoveDirectoryW(p) != 0;
  } else {
    ok = remove_contents(p);
    DWORD error = ok ? 0 : GetLastError();
    ok = remove_folder(p, attrs) && ok;
    if (!ok && error) SetLastError(error);
  }
  free(p);
  return ok;
}

bool folder_has_entries(const char* folder) {
  wchar_t* p = file_path(folder);
  if (!p) return false;
  wchar_t* pattern = join_native(p, L"*");
  free(p);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  free(pattern);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    any = wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0;
  } while (!any && FindNextFileW(find, &found));
  FindClose(find);
  return any;
}

uint64_t free_space(const char* folder) {
  wchar_t* p = file_path(folder);
  if (!p) return 0;
  // A share root is only accepted with its trailing backslash.
  size_t len = wcslen(p);
  wchar_t* q = p;
  if (len && p[len - 1] != L'\\') q = join_native(p, L"");
  ULARGE_INTEGER available;
  bool ok = GetDiskFreeSpaceExW(q, &available, nullptr, nullptr) != 0;
  if (q != p) free(q);
  free(p);
  return ok ? available.QuadPart : 0;
}

file_lock_result file_lock(const char* path, file_handle** out) {
  *out = nullptr;
  wchar_t* p = file_path(path);
  if (!p) return lock_unavailable;
  // Shared open: the lock, not the sharing mode, keeps a second launcher out, so that the file
  // itself never blocks anything else (a backup, a scanner).
  HANDLE h = CreateFileW(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  free(p);
  if (h == INVALID_HANDLE_VALUE) return lock_unavailable;
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? lock_held_elsewhere : lock_unavailable;
  }
  file_handle* f = static_cast<file_handle*>(must_alloc(sizeof(file_handle)));
  f->h = h;
  *out = f;
  return lock_taken;
}

bool file_allocated_size(const char* path, uint64_t* bytes) {
  wchar_t* p = file_path(path);
  if (!p) return false;
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(p, &high);
  bool ok = !(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR);
  free(p);
  if (ok) *bytes = (static_cast<uint64_t>(high) << 32) | low;
  return ok;
}
