/*
 * Implements the host interface on POSIX with Linux specifics: the executable path from
 * /proc/self/exe, renameat2 for no-replace renames, and posix_spawn for the restart. utf8_argv
 * keeps a copy of the arguments that start_after_update reuses, so it has to run first for the
 * restart to carry the original options. Threads are detached pthreads whose start record is
 * allocated on the heap and freed by the new thread.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/host.h"
#include "kit/log.h"
#include "kit/mem.h"

extern char** environ;

namespace {
char** saved_argv = nullptr;
int saved_argc = 0;

struct thread_start {
  void (*fn)(void*);
  void* arg;
};

void* thread_main(void* p) {
  // The record is copied and then freed here, since the creating thread no longer touches it once
  // pthread_create succeeds.
  thread_start start = *(thread_start*)p;
  free(p);
  start.fn(start.arg);
  return nullptr;
}
}  // namespace

void host_prepare(void) {}
void host_init_com(void) {}

char** utf8_argv(int argc, char** argv, int* count) {
  // Arguments are UTF-8 already; keep them for the restart after a self-update.
  saved_argv = (char**)must_zalloc(sizeof(char*) * ((size_t)argc + 1));
  for (int i = 0; i < argc; i++) saved_argv[i] = must_strdup(argv[i]);
  saved_argc = argc;
  *count = argc;
  return saved_argv;
}

char* host_exe_path(void) {
  size_t cap = 256;
  for (;;) {
    char* buf = (char*)must_alloc(cap);
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut; the buffer doubles (256, 512, 1024, ...) until n < cap leaves room for the NUL.
    ssize_t n = readlink("/proc/self/exe", buf, cap);
    if (n < 0) die("cannot read /proc/self/exe: %s", strerror(errno));
    if ((size_t)n < cap) {
      buf[n] = 0;
      return buf;
    }
    free(buf);
    cap *= 2;
  }
}

char* local_app_data(void) {
  const char* xdg = getenv("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  if (xdg && xdg[0] == '/') return must_strdup(xdg);
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return must_printf("%s/.local/share", home);
  return nullptr;
}

bool rename_no_replace(const native_char* from, const native_char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS mean the kernel or file system lacks the flag; any other error, such as
  // EEXIST, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing target the same way.
  if (link(from, to) != 0) return false;
  // If the old name cannot be removed, the new link is taken back so the file keeps one name, and
  // the first errno is restored for last_error_code.
  if (unlink(from) != 0) {
    int saved = errno;
    unlink(to);
    errno = saved;
    return false;
  }
  return true;
}

unsigned long last_error_code(void) { return (unsigned long)errno; }

bool start_detached_thread(void (*fn)(void* arg), void* arg) {
  thread_start* start = (thread_start*)must_alloc(sizeof(thread_start));
  *start = {fn, arg};
  pthread_t t;
  if (pthread_create(&t, nullptr, thread_main, start) != 0) {
    free(start);
    return false;
  }
  pthread_detach(t);
  return true;
}

bool make_executable(const char* path) { return chmod(path, 0755) == 0; }

const bool running_exe_replaceable = true;

bool start_after_update(const char* exe, child_process* child, unsigned long* error) {
  char** args = (char**)must_zalloc(sizeof(char*) * ((size_t)saved_argc + 2));
  int n = 0;
  for (int i = 0; i < saved_argc; i++) args[n++] = saved_argv[i];
  // With no saved arguments, exe serves as argv[0]; the zeroed array has room for the flag and the
  // terminating null.
  if (n == 0) args[n++] = (char*)exe;
  args[n++] = (char*)"--after-update";
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe, nullptr, nullptr, args, environ);
  free(args);
  if (rc != 0) {
    *error = (unsigned long)rc;
    return false;
  }
  *child = (child_process)pid;
  return true;
}

int wait_child(child_process child) {
  int status = 0;
  pid_t pid = (pid_t)child;
  // A signal interrupting the wait retries it; a child ended by a signal reports 1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void attach_parent_console(void) {}

bool stdout_is_terminal(void) { return isatty(STDOUT_FILENO) == 1; }

int terminal_width(void) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}
