// What only the Windows build has around the window: the launcher's manifest, version and icon
// resources, the Windows path rules of the install dialog, and its choice of drive.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings.h"
#include "kit/utf.h"
#include "support/program.h"
#include "ui/dialog_platform.h"
#include "ui/dialog_win32.h"

namespace {

std::wstring wide(const std::string& s) {
  char16_t* w = utf8_to_utf16(s.c_str());
  std::wstring out(reinterpret_cast<wchar_t*>(w));
  free(w);
  return out;
}

// The built launcher opened for its resources only.
class launcher_resources : public testing::Test {
 protected:
  void SetUp() override {
    path = wide(built_program("KALDRO_LAUNCHER_BIN", launcher_build_name));
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot open the launcher, error " << GetLastError();
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }

  std::string resource_text(LPCWSTR type, int id) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found) return std::string();
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(data, SizeofResource(module, found));
  }

  std::string version_string(const char* name) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (!size) return std::string();
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::string();
    std::wstring key = L"\\StringFileInfo\\040904B0\\" + wide(name);
    wchar_t* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || !value) {
      return std::string();
    }
    char* utf8 = utf16_to_utf8(reinterpret_cast<const char16_t*>(value));
    std::string out = utf8;
    free(utf8);
    return out;
  }

  std::wstring path;
  HMODULE module = nullptr;
};

// The manifest is what makes the window sharp at any scaling (system DPI awareness), gives the
// path fields and message boxes the current controls, and lets paths pass 260 characters.
TEST_F(launcher_resources, manifest_asks_for_dpi_awareness_common_controls_6_and_long_paths) {
  std::string manifest = resource_text(MAKEINTRESOURCEW(24), 1);
  ASSERT_FALSE(manifest.empty()) << "no application manifest (resource 1 of type 24)";
  for (const char* part : {
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
           "<requestedExecutionLevel level=\"asInvoker\"",
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

TEST_F(launcher_resources, version_resource_names_the_product_and_the_launcher_version) {
  EXPECT_EQ(version_string("ProductName"), "KALDRO");
  EXPECT_EQ(version_string("FileVersion"), launcher_version);
  EXPECT_EQ(version_string("ProductVersion"), launcher_version);
  EXPECT_EQ(version_string("OriginalFilename"), "KALDRO_Launcher.exe");
}

TEST_F(launcher_resources, window_icon_is_resource_1) {
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);  // an icon group
}

struct path_case {
  const char* typed;
  const char* tidied;
  bool valid;
};

// A typed path becomes backslashed without trailing separators, but a drive root keeps its own;
// only drive-letter paths are accepted.
TEST(install_path_windows, tidied_and_checked) {
  const path_case cases[] = {
      {"D:/Games/KALDRO/", "D:\\Games\\KALDRO", true},
      {"D:\\Games\\\\", "D:\\Games", true},
      {"D:\\", "D:\\", true},
      {"D:/", "D:\\", true},
      {"D:\\\\\\", "D:\\", true},
      {"D:", "D:", false},
      {"\\\\server\\share\\KALDRO", "\\\\server\\share\\KALDRO", false},
      {"Games\\KALDRO", "Games\\KALDRO", false},
      {"", "", false},
  };
  for (const path_case& c : cases) {
    std::string path = c.typed;
    tidy_install_path(path);
    EXPECT_EQ(path, c.tidied) << c.typed;
    EXPECT_EQ(install_path_valid(path), c.valid) << c.typed;
  }
}

struct drive_case {
  const char* name;
  std::initializer_list<std::pair<char, uint64_t>> drives;  // letters with a readable fixed drive
  char chosen;
};

TEST(install_drive, most_free_space_wins_and_a_tie_goes_to_the_earlier_letter) {
  const drive_case cases[] = {
      {"no drive", {}, 'C'},
      {"one drive", {{'E', 10}}, 'E'},
      {"more free space", {{'C', 100}, {'D', 300}, {'E', 200}}, 'D'},
      {"tie", {{'D', 300}, {'F', 300}}, 'D'},
      {"a full drive still counts", {{'A', 0}}, 'A'},
      {"a full drive loses", {{'B', 0}, {'Z', 1}}, 'Z'},
  };
  for (const drive_case& c : cases) {
    std::optional<uint64_t> free_bytes[26];
    for (auto [letter, bytes] : c.drives) free_bytes[letter - 'A'] = bytes;
    EXPECT_EQ(roomiest_drive(free_bytes), c.chosen) << c.name;
  }
}

// The suggestion as the dialog shows it: a folder named KALDRO in the root of a drive that exists.
TEST(install_drive, default_folder_is_kaldro_in_a_drive_root) {
  char* folder = default_install_folder();
  std::string text = folder;
  free(folder);
  ASSERT_EQ(text.size(), 9u) << text;
  EXPECT_EQ(text.substr(1), ":\\KALDRO");
  wchar_t root[] = {static_cast<wchar_t>(text[0]), L':', L'\\', 0};
  EXPECT_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_FIXED)) << text;
}

}  // namespace
