#include "kit/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/file.h"
#include "kit/lock.h"
#include "kit/mem.h"
#include "kit/platform.h"

log_sink_fn log_sink = nullptr;
char* log_path = nullptr;

// Made on first use (thread-safe static) so that logging works even before log_init.
static kit_lock* log_lock(void) {
  static kit_lock* lock = lock_create();
  return lock;
}

void log_init(void) { log_lock(); }

static void format_line(char (&line)[2048], const char* fmt, va_list args) {
  if (vsnprintf(line, sizeof line, fmt, args) < 0) line[0] = 0;
}

void log_msg(const char* fmt, ...) {
  char line[2048];
  va_list args;
  va_start(args, fmt);
  format_line(line, fmt, args);
  va_end(args);
  log_sink_fn sink = log_sink;
  if (sink) {
    sink(line);
  } else {
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
  }
}

void die(const char* fmt, ...) {
  char line[2048];
  va_list args;
  va_start(args, fmt);
  format_line(line, fmt, args);
  va_end(args);
  fprintf(stderr, "FATAL: %s\n", line);
  fflush(stderr);
  // At once, from any thread: no exit handlers or destructors that other threads still need.
  _Exit(2);
}

void log_to_file(const char* line) {
  kit_lock* lock = log_lock();
  lock_enter(lock);
  file_handle* f = open_append(log_path);
  if (f) {
    local_time t = local_time_now();
    char* text = must_printf("%02d:%02d:%02d.%03d %s\r\n", t.hour, t.minute, t.second, t.millisecond, line);
    file_write(f, text, strlen(text));
    free(text);
    file_close(f);
  }
  lock_leave(lock);
}
