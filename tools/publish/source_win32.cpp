#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "kit/mem.h"
#include "kit/path.h"
#include "kit/utf.h"
#include "publish/source.h"

bool list_folder(const char* folder, std::vector<folder_entry>* out, std::string* err) {
  out->clear();
  wchar_t* base = long_path(folder);
  std::wstring pattern = std::wstring(base) + L"\\*";
  free(base);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    *err = win32_error_text();
    return false;
  }
  do {
    const wchar_t* name = found.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    DWORD a = found.dwFileAttributes;
    // Symbolic links and junctions alike are reparse points; devices never show up here.
    folder_entry_kind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? entry_link
                             : (a & FILE_ATTRIBUTE_DIRECTORY)   ? entry_folder
                                                                : entry_file;
    char* utf8 = utf16_to_utf8(reinterpret_cast<const char16_t*>(name));
    char16_t* back = utf8_to_utf16(utf8);
    // A lone surrogate becomes U+FFFD: such a name could never be opened again by its UTF-8 form.
    bool exact = std::char_traits<char16_t>::compare(back, reinterpret_cast<const char16_t*>(name), wcslen(name) + 1) == 0;
    out->push_back({utf8, kind, exact});
    free(utf8);
    free(back);
  } while (FindNextFileW(find, &found));
  DWORD last = GetLastError();
  FindClose(find);
  if (last != ERROR_NO_MORE_FILES) {
    *err = "listing stopped early";
    return false;
  }
  return true;
}
