// Linux placement: the copy keeps its run bit; the shortcuts are XDG desktop entries
// "KALDRO.desktop" (Exec the quoted launcher copy, Path the game folder, Icon the launcher's icon
// by its theme name, installed beside the menu entry in every size); links go to xdg-open.
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "app/host.h"
#include "app/launch.h"
#include "app/placement.h"
#include "app/resources.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"

extern char** environ;

const char icon_theme_name[] = "kaldro-launcher";
const char window_class_name[] = "KALDRO";

namespace {

// The folder of `xdg-user-dir DESKTOP` when the command is there and names an existing folder,
// or $XDG_DATA_HOME/applications (made when missing); "" when there is none.
std::string shortcut_folder(shortcut_place place) {
  if (place == shortcut_programs) {
    char* data = local_app_data();
    if (!data) return "";
    std::string folder = std::string(data) + "/applications";
    free(data);
    return make_dirs(folder.c_str()) ? folder : "";
  }
  FILE* p = popen("xdg-user-dir DESKTOP 2>/dev/null", "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return !out.empty() && out[0] == '/' && is_folder(out.c_str()) ? out : "";
}

// A desktop entry string value: '\' and control characters escaped.
std::string entry_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string entry_unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The Exec value that runs exactly this program: quoted, with '"', '`', '$' and '\' escaped and
// '%' doubled (a field code otherwise).
std::string exec_value(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return entry_escape(quoted + "\"");
}

// The program an Exec value starts: its first argument, quoted or not.
std::string exec_program(const std::string& value) {
  std::string s = entry_unescape(value);
  std::string out;
  if (s.empty() || s[0] != '"') return s.substr(0, s.find(' '));
  for (size_t i = 1; i < s.size() && s[i] != '"'; i++) {
    if ((s[i] == '\\' || (s[i] == '%' && s[i + 1] == '%')) && i + 1 < s.size()) i++;
    out += s[i];
  }
  return out;
}

bool write_entry(const std::string& path, const std::string& text) {
  if (!write_file_atomic(path.c_str(), text.data(), text.size())) return false;
  // Desktops start entries on the desktop only when they are marked as programs.
  chmod(path.c_str(), 0755);
  return true;
}

// The icon in every size under $XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/, where desktops
// look before the system's themes; one log line.
void install_icon(void) {
  char* data = local_app_data();
  if (!data) return;
  std::string theme = std::string(data) + "/icons/hicolor";
  free(data);
  bool ok = true;
  for (const int* size = icon_png_sizes; *size; size++) {
    std::string side = std::to_string(*size);
    std::string folder = theme + "/" + side + "x" + side + "/apps";
    std::string file = folder + "/" + icon_theme_name + ".png";
    const uint8_t* bytes;
    size_t len;
    std::string name = "ICON_" + side + "_PNG";
    ok = builtin_resource(name.c_str(), &bytes, &len) && make_dirs(folder.c_str()) &&
         write_file_atomic(file.c_str(), bytes, len) && ok;
  }
  log_msg("icon %s/*/apps/%s.png: %s", theme.c_str(), icon_theme_name, ok ? "ok" : "FAILED");
}

// The entry with Exec naming `to` and Icon the theme icon, or "" when its Exec does not start
// `from`.
std::string repointed_entry(char* text, const std::string& from, const std::string& to) {
  std::string out;
  bool main_group = false, matched = false;
  char* cursor = text;
  for (char* l = next_line(&cursor); l; l = next_line(&cursor)) {
    std::string line = l;
    if (!line.empty() && line[0] == '[') main_group = line == "[Desktop Entry]";
    if (main_group && line.rfind("Exec=", 0) == 0) {
      if (exec_program(line.substr(5)) != from) return "";
      matched = true;
      line = "Exec=" + exec_value(to);
    } else if (main_group && line.rfind("Icon=", 0) == 0) {
      line = std::string("Icon=") + icon_theme_name;
    }
    out += line + "\n";
  }
  return matched ? out : "";
}

}  // namespace

void make_shortcut(shortcut_place place, const native_char* exe, const native_char* work) {
  std::string folder = shortcut_folder(place);
  if (folder.empty()) return;
  if (place == shortcut_programs) install_icon();
  std::string link = folder + "/KALDRO.desktop";
  std::string text = "[Desktop Entry]\nType=Application\nName=KALDRO\nComment=KALDRO Launcher\n"
                     "Comment[vi]=Trình khởi động KALDRO\nExec=" +
                     exec_value(exe) + "\nPath=" + entry_escape(work) + "\nIcon=" + icon_theme_name +
                     "\nTerminal=false\nCategories=Game;\nStartupWMClass=" + window_class_name + "\n";
  log_msg("shortcut %s: %s", link.c_str(), write_entry(link, text) ? "ok" : "FAILED");
}

void repoint_shortcuts(const char* from, const char* to) {
  native_char* from_native = plain_path(from);
  native_char* to_native = plain_path(to);
  bool repointed = false;
  for (shortcut_place place : {shortcut_desktop, shortcut_programs}) {
    std::string folder = shortcut_folder(place);
    if (folder.empty()) continue;
    std::string link = folder + "/KALDRO.desktop";
    byte_buf text = {};
    if (file_exists(link.c_str()) && read_whole_file(link.c_str(), &text)) {
      std::string entry = repointed_entry((char*)text.data, from_native, to_native);
      if (!entry.empty()) {
        log_msg("shortcut %s now points at the renamed launcher: %s", link.c_str(),
                write_entry(link, entry) ? "ok" : "FAILED");
        repointed = true;
      }
    }
    buf_free(&text);
  }
  // Entries of older launchers named the program file as their icon.
  if (repointed) install_icon();
  free(from_native);
  free(to_native);
}

bool copy_launcher(const native_char* from, const native_char* to) {
  byte_buf bytes = {};
  // Written beside and moved over: a running copy at the target is replaced, not overwritten.
  bool ok = read_whole_file(from, &bytes) && write_file_atomic(to, bytes.data, bytes.len) && make_executable(to);
  buf_free(&bytes);
  return ok;
}

void remove_download_mark(const native_char* file) {}

bool same_file_path(const native_char* a, const native_char* b) { return strcmp(a, b) == 0; }

void shell_open_url(const char* url) {
  const char* argv[] = {"xdg-open", url, nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, (char* const*)argv, environ) == 0) release_game(pid);
}
