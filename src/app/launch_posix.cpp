// The game on Linux. The Windows command line is the record of the start; the program gets an
// argv of its executable path and the arguments split on blanks (spaces and tabs; no quoting, as a
// manifest's or player's argument text holds none). A Windows executable (".exe", any case) is
// started through wine: "wine" or "wine64" on PATH, else /usr/lib/wine/wine64; without one the
// start fails with ENOENT. Released files carry no run bit: the chosen executable gets u+x first.
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/launch.h"
#include "kit/mem.h"
#include "kit/path.h"

extern char** environ;

namespace {

bool ends_with_exe(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& ch : tail) ch = (char)(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return tail == ".exe";
}

bool is_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string find_wine(void) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  for (const char* name : {"wine", "wine64"}) {
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (!dir.empty() && is_program(dir + "/" + name)) return dir + "/" + name;
      start = end + 1;
    }
  }
  return is_program("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "";
}

std::vector<std::string> split_blanks(const char* text) {
  std::vector<std::string> out;
  std::string word;
  for (const char* p = text;; p++) {
    if (*p && *p != ' ' && *p != '\t') {
      word += *p;
      continue;
    }
    if (!word.empty()) out.push_back(word);
    word.clear();
    if (!*p) return out;
  }
}

void make_owner_runnable(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && !(st.st_mode & S_IXUSR)) chmod(path, st.st_mode | S_IXUSR);
}

void reap(void* arg) {
  pid_t pid = (pid_t)(intptr_t)arg;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool start_game(const launch_command* c, child_process* child, unsigned long* error) {
  native_char* exe_native = plain_path(c->exe);
  native_char* work_native = plain_path(c->work_dir);
  std::string exe = exe_native, work = work_native;
  free(exe_native);
  free(work_native);
  std::vector<std::string> argv;
  if (ends_with_exe(exe)) {
    std::string wine = find_wine();
    if (wine.empty()) {
      *error = ENOENT;
      return false;
    }
    argv.push_back(wine);
  } else {
    make_owner_runnable(exe.c_str());
  }
  argv.push_back(exe);
  for (std::string& a : split_blanks(c->args)) argv.push_back(a);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // the launcher's files stay its own
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    *error = (unsigned long)rc;
    return false;
  }
  *child = (child_process)pid;
  return true;
}

void release_game(child_process child) { start_detached_thread(reap, (void*)child); }

void message_box(message_kind kind, const char* text) { fprintf(stderr, "KALDRO: %s\n", text); }
