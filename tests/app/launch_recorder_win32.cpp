/*
 * Makes the recorder a copy of this test binary that, when KALDRO_TEST_RECORD names a file, writes
 * its working folder and command line there instead of running tests. The constructor sets the
 * variable in the test process so processes started afterwards can inherit it, and the destructor
 * clears it. wait reads the two lines back and splits the command line into arguments.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/launch_recorder.h"
#include "kit/utf.h"
#include "support/temp_dir.h"

const char recorder_name[] = "recorder.exe";

namespace fs = std::filesystem;

namespace {

std::string utf8(const wchar_t* s) {
  // utf16_to_utf8 returns a malloc'ed buffer, copied into the string and then freed.
  char* u = utf16_to_utf8((const char16_t*)s);
  std::string out = u;
  free(u);
  return out;
}

// A copy of this binary started as the recorder ends here, before any test runs: the working
// folder on the first line, the command line on the second.
const bool recorder_mode = [] {
  wchar_t record[32768];
  if (!GetEnvironmentVariableW(L"KALDRO_TEST_RECORD", record, 32768)) return false;
  wchar_t cwd[32768];
  GetCurrentDirectoryW(32768, cwd);
  // The record goes to a ".part" file first and is moved over the record afterwards, so wait sees
  // only a whole file.
  fs::path part = fs::path(record).concat(L".part");
  {
    std::ofstream f(part, std::ios::binary);
    f << utf8(cwd) << "\n" << utf8(GetCommandLineW()) << "\n";
  }
  MoveFileExW(part.c_str(), record, MOVEFILE_REPLACE_EXISTING);
  ExitProcess(0);
}();

}  // namespace

launch_recorder::launch_recorder(const std::string& path, const std::string& record) : record_path(record) {
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(std::wstring(self, n), fs::path(path), fs::copy_options::overwrite_existing);
  SetEnvironmentVariableW(L"KALDRO_TEST_RECORD", fs::path(record).wstring().c_str());
}

launch_recorder::~launch_recorder() {
  // Cleared before waiting, so no process started from now on records.
  SetEnvironmentVariableW(L"KALDRO_TEST_RECORD", nullptr);
  wait_until_gone();
}

bool launch_recorder::wait(launch_record* out) const {
  for (int i = 0; i < 300 && !fs::exists(record_path); i++) Sleep(100);
  if (!fs::exists(record_path)) return false;
  std::string text = read_text_file(record_path);
  size_t cut = text.find('\n');
  *out = {};
  out->cwd = text.substr(0, cut);
  // The second line; if no newline follows it, find gives npos and substr takes the rest of the
  // text.
  out->command_line = text.substr(cut + 1, text.find('\n', cut + 1) - cut - 1);
  wchar_t* wide = (wchar_t*)utf8_to_utf16(out->command_line.c_str());
  int count = 0;
  wchar_t** args = CommandLineToArgvW(wide, &count);
  // Index 0 is the program name and is skipped; a null result from CommandLineToArgvW adds no
  // arguments.
  for (int i = 1; args && i < count; i++) out->args.push_back(utf8(args[i]));
  LocalFree(args);
  free(wide);
  return true;
}
