/*
 * Writes key bytes to a file on Windows, either only where no file exists yet or by writing a
 * temporary file and moving it over the target. Either way, a failed write leaves no partial file
 * behind.
 */
#include "publish/keys.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "kit/path.h"

// The file takes its folder's access rules; CREATE_NEW keeps an existing key from being replaced.
static int create_new(const wchar_t* path, const void* bytes, size_t n) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Returns 1 when the file already exists and 2 for any other open failure.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS ? 1 : 2;
  DWORD written = 0;
  bool ok = WriteFile(h, bytes, DWORD(n), &written, nullptr) && written == n && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) DeleteFileW(path);
  return ok ? 0 : 2;
}

int secret_file_write(const char* path, const void* bytes, size_t n, bool replace) {
  wchar_t* target = long_path(path);
  if (!replace) {
    int rc = create_new(target, bytes, n);
    free(target);
    return rc;
  }
  std::wstring tmp = std::wstring(target) + L".zrqtmp";
  // A temporary file left by an earlier run would make CREATE_NEW fail, so it is removed first.
  // Any failure to create the temporary file becomes 2.
  DeleteFileW(tmp.c_str());
  int rc = create_new(tmp.c_str(), bytes, n) == 0 ? 0 : 2;
  if (rc == 0 && !MoveFileExW(tmp.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(tmp.c_str());
    rc = 2;
  }
  free(target);
  return rc;
}
