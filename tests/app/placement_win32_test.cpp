// Windows specifics of placement: the download mark is dropped from the copy, and paths compare
// without regard to case.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "app/placement.h"
#include "app/placement_sandbox.h"
#include "app/settings.h"
#include "kit/mem.h"
#include "kit/utf.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Holds the global exe_path at construction and puts a heap copy of the given path in its place,
// so the code under test behaves as if started from that path. The default member initializer runs
// before the constructor body, so saved captures the old pointer before it is overwritten; the
// destructor frees the copy and restores it.
struct running_as {
  char* saved = exe_path;
  explicit running_as(const std::string& path) { exe_path = must_strdup(path.c_str()); }
  ~running_as() {
    free(exe_path);
    exe_path = saved;
  }
};

// Converts UTF-8 to a std::wstring for the wide Win32 calls, freeing the buffer utf8_to_utf16
// returns once it is copied.
std::wstring wide(const std::string& s) {
  wchar_t* w = (wchar_t*)utf8_to_utf16(s.c_str());
  std::wstring out = w;
  free(w);
  return out;
}

// Round trip through plain_path and native_to_utf8, so expectations spell a path the way the code
// under test does; both intermediate buffers are freed here.
std::string native(const std::string& path) {
  native_char* n = plain_path(path.c_str());
  char* u = native_to_utf8(n);
  std::string out = u;
  free(u);
  free(n);
  return out;
}

// Creates or truncates the file, or the named stream when path carries a ":name" suffix, and
// writes text without its terminating null; false when it cannot be opened or the write fails.
bool write_stream(const std::wstring& path, const char* text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  BOOL ok = WriteFile(h, text, (DWORD)strlen(text), &n, nullptr);
  CloseHandle(h);
  return ok;
}

// Any attributes at all mean the file or stream is there; only a missing one gives
// INVALID_FILE_ATTRIBUTES.
bool stream_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(PlacementWin32, TheCopyLosesTheDownloadMark) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  std::string download = tmp / "dl/KALDRO_Launcher.exe";
  write_text_file(download, "launcher");
  // The ":Zone.Identifier" suffix addresses a stream inside the download, not a file beside it.
  std::wstring mark = wide(native(download)) + L":Zone.Identifier";
  bool written = write_stream(mark, "[ZoneTransfer]\r\nZoneId=3\r\n") && stream_exists(mark);
  // Without streams a file system may take the name as a file of its own beside the download.
  size_t files = 0;
  // With working streams the folder holds only the download, so the count must be 1.
  for (auto& e : fs::directory_iterator(fs::u8path(tmp / "dl"))) files += e.is_regular_file();
  if (!written || files != 1)
    GTEST_SKIP() << "this file system (Wine's) keeps no alternate data streams";
  fs::create_directories(fs::u8path(tmp / "game"));
  running_as r(download);
  log_capture logs;
  place_launcher((tmp / "game").c_str());
  std::wstring copy = wide(native(tmp / "game/KALDRO_SOLMERA.exe"));
  ASSERT_TRUE(stream_exists(copy)) << logs.joined();
  // The copy in the game folder must come without the mark stream.
  EXPECT_FALSE(stream_exists(copy + L":Zone.Identifier"));
  EXPECT_TRUE(stream_exists(mark)) << "the downloaded file keeps its own mark";
}

TEST(PlacementWin32, PathsCompareWithoutCase) {
  temp_dir tmp;
  shortcut_sandbox box(tmp);
  std::string target = tmp / "game/KALDRO_SOLMERA.exe";
  write_text_file(target, "launcher");
  {
    // Started from a path that differs from the target only in letter case; place_launcher must
    // see it as the same file and report it already there.
    running_as r(tmp / "GAME/kaldro_solmera.EXE");
    log_capture logs;
    place_launcher((tmp / "game").c_str());
    EXPECT_TRUE(logs.contains(": already there")) << logs.joined();
  }
  std::string old_upper = native(tmp / "GAME/KALDRO_LAUNCHER.EXE");
  native_char* old_native = plain_path(old_upper.c_str());
  native_char* game_native = plain_path((tmp / "game").c_str());
  {
    // A separate capture, so make_shortcut's own log lines do not reach the count below.
    log_capture quiet;
    make_shortcut(shortcut_desktop, old_native, game_native);
  }
  log_capture logs;
  // The old path is given in other letter case than the shortcut's target, so only a case-blind
  // match rewrites it; a count of 1 means that shortcut is rewritten exactly once.
  repoint_shortcuts((tmp / "game/KALDRO_Launcher.exe").c_str(), target.c_str());
  EXPECT_EQ(read_shortcut(box, shortcut_desktop).target, native(target));
  EXPECT_EQ(logs.count("now points at the renamed launcher: ok"), 1u) << logs.joined();
  free(old_native);
  free(game_native);
}
