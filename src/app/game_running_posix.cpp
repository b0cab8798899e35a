// The process list from /proc. A process's executable name is taken from the file /proc/<pid>/exe
// links to and from its argv[0] (which names the Windows executable, "C:\...\Game.exe", for a game
// running under wine). comm is cut to 15 bytes, so it decides only when neither of the two can be
// read, and only for names that fit into it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/game_running.h"

namespace {

const size_t comm_max = 15;

// The part behind the last '/' or '\'.
std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string read_small_file(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return n > 0 ? std::string(buf, (size_t)n) : "";
}

std::string exe_link_name(const std::string& dir) {
  char buf[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string target(buf, (size_t)n);
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
    target.resize(target.size() - deleted.size());
  return base_name(target);
}

std::string argv0_name(const std::string& dir) {
  std::string cmdline = read_small_file((dir + "/cmdline").c_str());
  return base_name(std::string(cmdline.c_str()));  // up to the first NUL
}

std::string comm_name(const std::string& dir) {
  std::string comm = read_small_file((dir + "/comm").c_str());
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

bool any_equal(const std::string& name, const string_list* names, size_t max_len) {
  if (name.empty()) return false;
  for (uint64_t i = 0; i < names->count; i++)
    if (strlen(names->items[i]) <= max_len && exe_name_equal(name.c_str(), names->items[i])) return true;
  return false;
}

bool process_matches(const std::string& dir, const string_list* names) {
  std::string exe = exe_link_name(dir);
  std::string argv0 = argv0_name(dir);
  if (any_equal(exe, names, SIZE_MAX) || any_equal(argv0, names, SIZE_MAX)) return true;
  if (!exe.empty() || !argv0.empty()) return false;
  return any_equal(comm_name(dir), names, comm_max);
}

}  // namespace

bool process_running(const string_list* names) {
  if (names->count == 0) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    dirent* e = readdir(proc);
    if (!e) break;
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    found = process_matches(std::string("/proc/") + e->d_name, names);
  }
  closedir(proc);
  return found;
}
