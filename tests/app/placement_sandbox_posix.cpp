/*
 * Gives each POSIX placement test a private home. The constructor saves HOME, XDG_DATA_HOME,
 * XDG_CONFIG_HOME and XDG_DESKTOP_DIR, points the first three into tmp/home, makes home/Desktop
 * and unsets XDG_DESKTOP_DIR. The destructor sets each variable back, or unsets it if it was unset
 * before. link_path returns the two desktop-entry paths these settings imply, and read_shortcut
 * parses them back. The saved values live in namespace-scope variables, so a second sandbox alive
 * at the same time would overwrite them.
 */
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include "app/placement_sandbox.h"

namespace {
const char* const names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"};
std::string saved[4];
bool was_set[4];
std::string home;
}  // namespace

shortcut_sandbox::shortcut_sandbox(const temp_dir& tmp) {
  for (int i = 0; i < 4; i++) {
    const char* v = getenv(names[i]);
    was_set[i] = v != nullptr;
    saved[i] = v ? v : "";
  }
  home = tmp / "home";
  std::filesystem::create_directories(home + "/Desktop");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  unsetenv("XDG_DESKTOP_DIR");
}

shortcut_sandbox::~shortcut_sandbox() {
  for (int i = 0; i < 4; i++) {
    if (was_set[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

std::string shortcut_sandbox::link_path(shortcut_place place) const {
  return place == shortcut_desktop ? home + "/Desktop/KALDRO.desktop" : home + "/data/applications/KALDRO.desktop";
}

shortcut_info read_shortcut(const shortcut_sandbox& box, shortcut_place place) {
  shortcut_info info;
  std::string path = box.link_path(place);
  if (!std::filesystem::exists(path)) return info;
  info.exists = true;
  std::string text = read_text_file(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    auto value = [&](const char* key) { return line.substr(std::string(key).size()); };
    // Only a fully quoted Exec line gives a target, returned without its quotes and with any
    // escapes left in. The prefix test fails on an empty line before back() is read.
    if (line.rfind("Exec=\"", 0) == 0 && line.back() == '"') info.target = line.substr(6, line.size() - 7);
    if (line.rfind("Path=", 0) == 0) info.work = value("Path=");
    if (line.rfind("Icon=", 0) == 0) info.icon = value("Icon=");
    if (line.rfind("Comment=", 0) == 0) info.description = value("Comment=");
  }
  return info;
}

std::string shortcut_icon(const std::string& exe) { return icon_theme_name; }
