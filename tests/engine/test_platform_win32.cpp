/*
 * Windows versions of the test platform helpers. File times are the raw 64-bit last-write FILETIME
 * value, read and written through a handle opened for attributes only. The child is started with
 * CreateProcessW on this module's own path. Its extra variables are set in this process so the
 * child inherits them, then cleared once it has started. Mounting is not available here, so those
 * helpers return false or do nothing.
 */
#include "engine/test_platform.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  // n counts the terminating zero, so the string gets n - 1 characters and the converter writes
  // its zero into the string's own terminator slot.
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

HANDLE open_attributes(const std::string& path, DWORD access) {
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well as files; the share flags allow
  // other open handles to the file.
  return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

uint64_t raw_file_time(const std::string& path) {
  HANDLE h = open_attributes(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME ft{};
  GetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  // The two halves join into one value, e.g. high 1 and low 2 give 4294967298.
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void set_raw_file_time(const std::string& path, uint64_t time) {
  HANDLE h = open_attributes(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME ft{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

int run_test_child(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env) {
  wchar_t exe[32768];
  DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
  // A length equal to the buffer size means the path was cut off.
  if (n == 0 || n >= 32768) return -1;
  for (const auto& [name, value] : env) SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + wide(filter);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  // The variables are removed whether or not the child started.
  for (const auto& [name, value] : env) SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  if (!started) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

bool mount_small_volume(const std::string&, uint64_t) { return false; }
bool mount_read_only(const std::string&) { return false; }
void unmount_folder(const std::string&) {}
