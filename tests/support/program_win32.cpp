/*
 * A child starts through CreateProcessW. Its UTF-8 arguments are widened and quoted into one
 * command line, and it gets an environment block built from the current one plus overrides. Output
 * and error share an inheritable pipe. The parent reads what is available until the pipe breaks,
 * or until the deadline passes with nothing pending. peak_kib stays -1 on this platform.
 */
#include <windows.h>

#include <cwchar>
#include <filesystem>

#include "support/program.h"

namespace {

std::wstring widen(const std::string& s) {
  // The first call sizes the UTF-16 result and the second fills it; with an explicit length no
  // terminator is converted.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), nullptr, 0);
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), w.data(), n);
  return w;
}

// One argument quoted the way CommandLineToArgvW splits it back.
std::wstring quote(const std::wstring& arg) {
  // Non-empty arguments without blanks or quotes pass unquoted; an empty one becomes a pair of
  // quotes.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    // Backslashes matter only before a quote: one backslash then a quote becomes three backslashes
    // and the quote, and elsewhere they are copied as they are.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The test's environment with env's entries replacing those of the same name (names compared
// without regard to case), as a double-zero-terminated block.
std::wstring environment_block(const std::vector<std::string>& env) {
  std::wstring block;
  // The search for '=' starts at index 1, so an entry whose name begins with '=' keeps that
  // character in its name.
  auto name_of = [](const std::wstring& e) { return e.substr(0, e.find(L'=', 1)); };
  wchar_t* own = GetEnvironmentStringsW();
  // The block holds zero-terminated strings ended by an empty one, so the walk stops there.
  for (wchar_t* e = own; *e; e += wcslen(e) + 1) {
    std::wstring entry = e;
    bool replaced = false;
    for (const std::string& add : env) replaced |= _wcsicmp(name_of(widen(add)).c_str(), name_of(entry).c_str()) == 0;
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const std::string& add : env) block += widen(add) + L'\0';
  // Every entry already ends in a zero; this one ends the block.
  block += L'\0';
  return block;
}

}  // namespace

program_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_s) {
  program_result r;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return r;
  // Only the write end is inherited by the child.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd;
  // argv[0] is both the application path and the first word of the command line.
  for (const std::string& a : argv) cmd += (cmd.empty() ? L"" : L" ") + quote(widen(a));
  std::wstring app = widen(argv[0]);
  std::wstring block = environment_block(env);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  PROCESS_INFORMATION pi = {};
  // Handle inheritance lets the child get write_end; CREATE_UNICODE_ENVIRONMENT marks the block as
  // UTF-16.
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                           nullptr, &si, &pi);
  // Closing the parent's copy lets the pipe break once the child and every inheritor close theirs.
  CloseHandle(write_end);
  if (!ok) {
    CloseHandle(read_end);
    r.output = "cannot start " + argv[0] + " (error " + std::to_string(GetLastError()) + ")";
    return r;
  }
  ULONGLONG deadline = GetTickCount64() + (ULONGLONG)timeout_s * 1000;
  bool timed_out = false;
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr)) break;  // every writer closed it
    // The deadline counts only while the pipe is empty; as long as data keeps arriving, the loop
    // keeps reading.
    if (avail == 0) {
      if (GetTickCount64() > deadline) {
        timed_out = true;
        break;
      }
      Sleep(10);
      continue;
    }
    char buf[65536];
    DWORD n = 0;
    if (!ReadFile(read_end, buf, sizeof buf, &n, nullptr) || n == 0) break;
    r.output.append(buf, n);
  }
  CloseHandle(read_end);
  if (timed_out) TerminateProcess(pi.hProcess, 1);
  // Waits even after the pipe broke, since the child can close its handles before it exits.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // A timeout overrides whatever code TerminateProcess left with -1.
  r.exit_code = timed_out ? -1 : (int)code;
  if (timed_out) r.output += "\n[timed out]";
  return r;
}

std::string test_binary_folder() {
  wchar_t buf[32768];
  // 32768 wide characters covers the longest path Windows allows.
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::filesystem::path(std::wstring(buf, n)).parent_path().generic_string();
}

const char launcher_build_name[] = "KALDRO_Launcher.exe";
const char publish_build_name[] = "tools/kaldro-publish.exe";
const char launcher_copy_name[] = "KALDRO_SOLMERA.exe";
