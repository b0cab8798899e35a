/*
 * On Windows the sandbox initializes COM for the calling thread and deletes KALDRO.lnk from the
 * shell's desktop and programs folders, both when it is made and when it is destroyed. link_path
 * asks the shell for each folder and returns "" when it cannot. read_shortcut loads a .lnk through
 * IShellLinkW and IPersistFile and fills each field only when its getter succeeds.
 */
#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>

#include "app/placement_sandbox.h"
#include "kit/utf.h"

namespace fs = std::filesystem;

namespace {

std::string utf8(const wchar_t* s) {
  char* u = utf16_to_utf8((const char16_t*)s);
  std::string out = u;
  free(u);
  return out;
}

void remove_links(const shortcut_sandbox& box) {
  std::error_code ec;
  for (shortcut_place p : {shortcut_desktop, shortcut_programs}) fs::remove(fs::u8path(box.link_path(p)), ec);
}

}  // namespace

shortcut_sandbox::shortcut_sandbox(const temp_dir& tmp) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  remove_links(*this);
}

shortcut_sandbox::~shortcut_sandbox() {
  remove_links(*this);
  CoUninitialize();
}

std::string shortcut_sandbox::link_path(shortcut_place place) const {
  wchar_t folder[MAX_PATH];
  int id = place == shortcut_desktop ? CSIDL_DESKTOPDIRECTORY : CSIDL_PROGRAMS;
  if (SHGetFolderPathW(nullptr, id, nullptr, 0, folder) != S_OK) return "";
  return utf8(folder) + "\\KALDRO.lnk";
}

shortcut_info read_shortcut(const shortcut_sandbox& box, shortcut_place place) {
  shortcut_info info;
  std::string path = box.link_path(place);
  if (path.empty() || !fs::exists(fs::u8path(path))) return info;
  info.exists = true;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link)))
    return info;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file))) {
    if (SUCCEEDED(file->Load(fs::u8path(path).wstring().c_str(), STGM_READ))) {
      wchar_t buf[MAX_PATH] = {};
      // SLGP_RAWPATH returns the path as stored, without expanding environment variables.
      if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) info.target = utf8(buf);
      buf[0] = 0;
      if (SUCCEEDED(link->GetWorkingDirectory(buf, MAX_PATH))) info.work = utf8(buf);
      buf[0] = 0;
      if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH, &info.icon_index))) info.icon = utf8(buf);
      buf[0] = 0;
      if (SUCCEEDED(link->GetDescription(buf, MAX_PATH))) info.description = utf8(buf);
    }
    file->Release();
  }
  link->Release();
  return info;
}

// The expected icon is the program itself, which expect_shortcut reads back with index 0.
std::string shortcut_icon(const std::string& exe) { return exe; }
