/*
 * A child runs through posix_spawn with standard output and error on one pipe. That pipe is read
 * until every writer closes it or the deadline passes. The child is then reaped with wait4 for its
 * exit code and peak memory. Arguments and environment are copied into owned strings whose data
 * pointers go to the spawn.
 */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "support/program.h"

extern char** environ;

namespace {
// The test's environment with env's entries replacing those of the same name.
std::vector<std::string> merged_environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names compare case-sensitively: with env {"HOME=/x"}, the inherited HOME is dropped and
    // HOME=/x is appended after the inherited entries.
    for (const std::string& add : env) replaced |= add.substr(0, add.find('=')) == name;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// The pointers refer into v's strings, so v must stay unchanged and alive while they are used; the
// trailing null ends the array.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}
}  // namespace

program_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_s) {
  program_result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // Both pipe ends are closed in the child after duplication, so only its stdout and stderr write
  // there.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = merged_environment(env);
  std::vector<char*> argp = pointers(args), envp = pointers(envs);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end at once; otherwise read would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    r.output = "cannot start " + argv[0] + ": " + strerror(rc);
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool timed_out = false;
  for (;;) {
    int left =
        (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    // A poll timeout or interruption loops back to the deadline check.
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    ssize_t n = read(fds[0], buf, sizeof buf);
    // End of file means every holder of the write end, including descendants that inherited it,
    // has closed it.
    if (n <= 0) break;
    r.output.append(buf, (size_t)n);
  }
  close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  rusage usage = {};
  wait4(pid, &status, 0, &usage);
  // ru_maxrss is reported in KiB on Linux.
  r.peak_kib = usage.ru_maxrss;
  // A child ended by a signal, including the timeout kill, yields -1.
  r.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (timed_out) r.output += "\n[timed out]";
  return r;
}

std::string test_binary_folder() {
  // /proc/self/exe names the running executable on Linux.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().generic_string();
}

const char launcher_build_name[] = "kaldro-launcher";
const char publish_build_name[] = "tools/kaldro-publish";
const char launcher_copy_name[] = "kaldro-launcher";
