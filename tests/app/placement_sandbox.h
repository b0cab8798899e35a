// Where the shortcuts of a placement test go, and reading them back.
#pragma once

#include <string>

#include "app/placement.h"
#include "support/temp_dir.h"

// POSIX: HOME (with a Desktop folder), XDG_DATA_HOME and XDG_CONFIG_HOME inside tmp while alive.
// Windows: COM for the thread, and the Wine prefix's own desktop and programs folders, cleared of
// KALDRO.lnk before and after.
struct shortcut_sandbox {
  explicit shortcut_sandbox(const temp_dir& tmp);
  ~shortcut_sandbox();
  shortcut_sandbox(const shortcut_sandbox&) = delete;
  shortcut_sandbox& operator=(const shortcut_sandbox&) = delete;
  std::string link_path(shortcut_place place) const;
};

struct shortcut_info {
  bool exists = false;
  std::string target, work, icon, description;
  int icon_index = 0;  // Windows: the icon's index in its file
};

shortcut_info read_shortcut(const shortcut_sandbox& box, shortcut_place place);
// The icon a shortcut to exe names: the program's own (Windows), the theme icon (POSIX).
std::string shortcut_icon(const std::string& exe);
