// Windows placement: CopyFileW, the ":Zone.Identifier" stream, shell links through COM (the main
// thread's apartment from start-up) and ShellExecuteW.
#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <initializer_list>

#include "app/placement.h"
#include "kit/log.h"
#include "kit/utf.h"

namespace {

const size_t link_path_max = 300;

int folder_id(shortcut_place place) { return place == shortcut_desktop ? CSIDL_DESKTOPDIRECTORY : CSIDL_PROGRAMS; }

// "<folder>\KALDRO.lnk" cut to 299 characters; false when the folder is not available.
bool link_path(shortcut_place place, wchar_t (&out)[link_path_max]) {
  wchar_t folder[MAX_PATH];
  // SHGetFolderPathW fills a MAX_PATH buffer. Any result other than S_OK, including S_FALSE, means
  // no shortcut for that place.
  if (SHGetFolderPathW(nullptr, folder_id(place), nullptr, 0, folder) != S_OK) return false;
  const wchar_t* parts[] = {folder, L"\\", L"KALDRO", L".lnk"};
  size_t n = 0;
  // The parts are copied in order, and the copy stops at n = 299, so out[n] stays inside the
  // buffer.
  for (const wchar_t* p : parts)
    for (; *p && n < link_path_max - 1; p++) out[n++] = *p;
  out[n] = 0;
  return true;
}

char* to_utf8(const wchar_t* s) { return utf16_to_utf8((const char16_t*)s); }

void log_link(const char* fmt, const wchar_t* link, bool ok) {
  char* name = to_utf8(link);
  log_msg(fmt, name, ok ? "ok" : "FAILED");
  free(name);
}

}  // namespace

void make_shortcut(shortcut_place place, const native_char* exe, const native_char* work) {
  wchar_t path[link_path_max];
  if (!link_path(place, path)) return;
  bool ok = false;
  IShellLinkW* link = nullptr;
  // COM must already be set up on this thread; otherwise the creation fails, ok stays false and
  // the log says FAILED.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link))) {
    link->SetPath(exe);
    link->SetWorkingDirectory(work);
    // The icon is the first one in the executable.
    link->SetIconLocation(exe, 0);
    link->SetDescription(L"KALDRO Launcher");
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file))) {
      // TRUE makes the saved file the link's current file; an existing link is overwritten.
      ok = SUCCEEDED(file->Save(path, TRUE));
      file->Release();
    }
    link->Release();
  }
  log_link("shortcut %s: %s", path, ok);
}

void repoint_shortcuts(const char* from, const char* to) {
  native_char* old_path = plain_path(from);
  native_char* new_path = plain_path(to);
  for (shortcut_place place : {shortcut_desktop, shortcut_programs}) {
    wchar_t path[link_path_max];
    // Only an existing link is repointed; none is created here.
    if (!link_path(place, path) || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) continue;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link)))
      continue;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file))) {
      wchar_t target[MAX_PATH];
      // SLGP_RAWPATH gives the stored target without expanding environment variables. Links whose
      // target differs from old_path, ignoring case, are left as they are.
      if (SUCCEEDED(file->Load(path, STGM_READWRITE)) &&
          SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) && same_file_path(target, old_path)) {
        link->SetPath(new_path);
        // The icon also came from the executable, so it follows the new path.
        link->SetIconLocation(new_path, 0);
        log_link("shortcut %s now points at the renamed launcher: %s", path, SUCCEEDED(file->Save(path, TRUE)));
      }
      file->Release();
    }
    link->Release();
  }
  free(old_path);
  free(new_path);
}

bool copy_launcher(const native_char* from, const native_char* to) { return CopyFileW(from, to, FALSE) != 0; }

void remove_download_mark(const native_char* file) {
  size_t n = wcslen(file);
  const wchar_t stream[] = L":Zone.Identifier";
  // The array count is 17 (16 characters and the NUL), so the buffer holds the path, the suffix
  // and the terminator.
  wchar_t* name = (wchar_t*)malloc((n + sizeof stream / sizeof stream[0]) * sizeof(wchar_t));
  if (!name) return;
  wmemcpy(name, file, n);
  wmemcpy(name + n, stream, sizeof stream / sizeof stream[0]);
  DeleteFileW(name);
  free(name);
}

bool same_file_path(const native_char* a, const native_char* b) {
  // -1 means both strings end at their NUL, and TRUE compares them ignoring case.
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

void shell_open_url(const char* url) {
  wchar_t* wide = (wchar_t*)utf8_to_utf16(url);
  // The result of ShellExecuteW is not checked, so nothing is logged when no handler opens the
  // link.
  ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
  free(wide);
}
