/*
 * Implements the host interface on Windows with Win32 calls, turning every wide string it returns
 * into UTF-8. The command line is read from the process itself rather than from argv, and the
 * restart after an update reuses it unchanged with the flag appended. A child_process here is a
 * process handle, which the caller owns until wait_child closes it. Headless output attaches to
 * the parent's console first, then measures the handle behind the C stream.
 */
#include <windows.h>
// After windows.h, which they need.
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "app/host.h"
#include "app/host_win32.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/utf.h"

namespace {
struct thread_start {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI thread_main(LPVOID p) {
  thread_start start = *(thread_start*)p;
  free(p);
  start.fn(start.arg);
  return 0;
}

char* wide_to_utf8(const wchar_t* s) { return utf16_to_utf8((const char16_t*)s); }
}  // namespace

void host_prepare(void) { SetProcessDPIAware(); }

void host_init_com(void) { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

char** utf8_argv(int argc, char** argv, int* count) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) die("CommandLineToArgvW failed");
  char** out = (char**)must_zalloc(sizeof(char*) * ((size_t)n + 1));
  for (int i = 0; i < n; i++) out[i] = wide_to_utf8(wide[i]);
  LocalFree(wide);
  *count = n;
  return out;
}

char* host_exe_path(void) {
  wchar_t buf[260];
  DWORD n = GetModuleFileNameW(nullptr, buf, 260);
  // A count of 260 means the path was cut to fit, so paths of 260 characters or more are fatal.
  if (n == 0 || n >= 260) die("GetModuleFileNameW failed");
  return wide_to_utf8(buf);
}

char* local_app_data(void) {
  wchar_t buf[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buf) != S_OK) return nullptr;
  return wide_to_utf8(buf);
}

// MoveFileW without flags fails when the target exists, which gives the no-replace rule.
bool rename_no_replace(const native_char* from, const native_char* to) { return MoveFileW(from, to) != 0; }

unsigned long last_error_code(void) { return GetLastError(); }

bool start_detached_thread(void (*fn)(void* arg), void* arg) {
  thread_start* start = (thread_start*)must_alloc(sizeof(thread_start));
  *start = {fn, arg};
  HANDLE t = CreateThread(nullptr, 0, thread_main, start, 0, nullptr);
  if (!t) {
    free(start);
    return false;
  }
  CloseHandle(t);
  return true;
}

bool make_executable(const char* path) { return true; }

const bool running_exe_replaceable = false;

bool start_after_update(const char* exe, child_process* child, unsigned long* error) {
  const wchar_t* own = GetCommandLineW();
  const wchar_t suffix[] = L" --after-update";
  size_t len = wcslen(own);
  // The suffix length includes its terminating null, so the copy also ends the command string.
  wchar_t* cmd = (wchar_t*)must_alloc((len + sizeof suffix / sizeof suffix[0]) * sizeof(wchar_t));
  wmemcpy(cmd, own, len);
  wmemcpy(cmd + len, suffix, sizeof suffix / sizeof suffix[0]);
  wchar_t* app = (wchar_t*)utf8_to_utf16(exe);
  // CreateProcessW may write to its command line argument, so it gets this writable copy rather
  // than the buffer from GetCommandLineW.
  bool ok = spawn_child(app, cmd, nullptr, child, error);
  free(app);
  free(cmd);
  return ok;
}

bool spawn_child(const wchar_t* app, wchar_t* cmd, const wchar_t* work_dir, child_process* child, unsigned long* error) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(app, cmd, nullptr, nullptr, FALSE, 0, nullptr, work_dir, &si, &pi)) {
    *error = GetLastError();
    return false;
  }
  *error = 0;
  // Only the process handle is kept for wait_child; the thread handle is closed at once.
  CloseHandle(pi.hThread);
  *child = (child_process)pi.hProcess;
  return true;
}

int wait_child(child_process child) {
  HANDLE h = (HANDLE)child;
  DWORD code = 1;
  // Any failure to wait or to read the exit code reports 1, the same as on POSIX.
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(h, &code)) code = 1;
  CloseHandle(h);
  return (int)code;
}

void attach_parent_console(void) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A usable standard output handle of any kind keeps its target; only without one does the
  // process attach to the parent's console and reopen stdout and stderr on it.
  bool redirected = out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
  if (!redirected && AttachConsole(ATTACH_PARENT_PROCESS)) {
    freopen("CONOUT$", "w", stdout);
    freopen("CONOUT$", "w", stderr);
  }
  SetConsoleOutputCP(CP_UTF8);
}

// The handle behind the C stream, which a freopen of "CONOUT$" changed and GetStdHandle did not.
static HANDLE stdout_handle(void) { return (HANDLE)_get_osfhandle(_fileno(stdout)); }

bool stdout_is_terminal(void) {
  DWORD mode;
  return GetConsoleMode(stdout_handle(), &mode) != 0;
}

int terminal_width(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(stdout_handle(), &info)) return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}
