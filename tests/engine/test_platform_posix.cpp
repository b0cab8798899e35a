/*
 * POSIX versions of the test platform helpers. File times are nanosecond counts read from and
 * written to st_mtim. Child runs fork and exec the binary named by /proc/self/exe, with the extra
 * environment set only in the child. Small volumes are tmpfs mounts and read-only views are bind
 * mounts, both needing mount rights. Failures show as 0, -1 or false; setting a time and
 * unmounting ignore errors.
 */
#include "engine/test_platform.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

uint64_t raw_file_time(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // Seconds and nanoseconds join into one count, e.g. 5 s and 7 ns give 5000000007. A failed stat
  // gives 0.
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

void set_raw_file_time(const std::string& path, uint64_t time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time / 1000000000ull);
  times[1].tv_nsec = static_cast<long>(time % 1000000000ull);
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int run_test_child(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env) {
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so one byte is kept free and the zero is added by hand.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::string arg = "--gtest_filter=" + filter;
    execl(exe, exe, arg.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit skips the exit handlers of the test process the child was
    // copied from.
    _exit(127);
  }
  int status = 0;
  // Retries until waitpid succeeds, e.g. after an interrupting signal.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child killed by a signal reports 128 plus the signal number, as shells do.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool mount_small_volume(const std::string& folder, uint64_t size) {
  std::string options = "size=" + std::to_string(size);
  return mount("kaldro-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool mount_read_only(const std::string& folder) {
  if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  // A bind mount can only be made read-only by a second remount; if that fails the bind is
  // detached so the folder is left as it was.
  if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) return true;
  umount2(folder.c_str(), MNT_DETACH);
  return false;
}

void unmount_folder(const std::string& folder) { umount2(folder.c_str(), MNT_DETACH); }
