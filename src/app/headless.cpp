#include "app/headless.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "app/host.h"
#include "app/launch.h"
#include "app/self_update.h"
#include "app/settings.h"
#include "app/worker.h"
#include "kit/log.h"
#include "kit/workers.h"

namespace {

const char scan_text_marker[] = "kiểm tra dữ liệu";
const double terminal_redraw_s = 0.1;
const double plain_line_s = 1.0;

// What the printer last showed; guarded by print_mutex (posts arrive from download threads too).
struct printer {
  bool terminal = false;
  int width = 80;
  std::string status;      // the last status line printed (scan progress texts are live lines)
  bool live_line = false;  // a terminal line that the next output overwrites or ends
  double last_progress = -1e9;
  uint64_t shown_done = 0, shown_total = 0;
};

std::mutex print_mutex;
printer out;

std::mutex end_mutex;
std::condition_variable end_signal;
bool armed = false;  // the pass was started: the next post with worker_busy 0 ends it
bool pass_over = false;
std::atomic<bool> close_posted{false};  // the window's close message (after a game launch)

struct model_copy {
  screen_state screen;
  char status[sizeof model.status_text];
  uint64_t done, total;
  double speed;
};

model_copy copy_model(void) {
  model_copy c;
  lock_enter(screen_lock());
  c.screen = model.screen;
  memcpy(c.status, model.status_text, sizeof c.status);
  c.done = model.done_bytes;
  c.total = model.total_bytes;
  c.speed = model.speed;
  lock_leave(screen_lock());
  return c;
}

std::string format_bytes(double bytes) {
  char buf[32];
  if (bytes >= 1073741824.0) {
    snprintf(buf, sizeof buf, "%.2f GiB", bytes / 1073741824.0);
  } else {
    snprintf(buf, sizeof buf, "%.1f MiB", bytes / 1048576.0);
  }
  return buf;
}

std::string format_duration(double seconds) {
  char buf[32];
  long s = (long)(seconds + 0.5);
  if (s >= 3600) {
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// "45%  12.3 MiB / 27.0 MiB  3.1 MiB/s  0:05 left"; speed and time once measured.
std::string progress_figures(const model_copy& m) {
  char pct[16];
  snprintf(pct, sizeof pct, "%3d%%", (int)((double)m.done * 100.0 / (double)m.total));
  std::string s = std::string(pct) + "  " + format_bytes((double)m.done) + " / " + format_bytes((double)m.total);
  if (m.speed > 0) {
    s += "  " + format_bytes(m.speed) + "/s";
    if (m.done < m.total) s += "  " + format_duration((double)(m.total - m.done) / m.speed) + " left";
  }
  return s;
}

void end_live_line(void) {
  if (!out.live_line) return;
  fputc('\n', stdout);
  out.live_line = false;
}

// Columns a UTF-8 text takes (one per character; the texts hold no wide characters).
size_t text_columns(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Overwrites the terminal's current line.
void draw_live_line(const std::string& text) {
  std::string line = text;
  size_t room = out.width > 1 ? (size_t)out.width - 1 : 79;
  size_t columns = text_columns(line);
  if (columns < room) line.append(room - columns, ' ');
  fprintf(stdout, "\r%s", line.c_str());
  out.live_line = true;
}

std::string progress_bar(const model_copy& m) {
  const int cells = 24;
  int filled = (int)((double)m.done * cells / (double)m.total);
  if (filled > cells) filled = cells;
  std::string bar = "[";
  bar.append((size_t)filled, '#').append((size_t)(cells - filled), '.').append("] ");
  return bar + progress_figures(m);
}

// Rate-limited progress output; the last report of a phase is always shown.
void show_progress(const model_copy& m, const char* live_text) {
  double now = now_seconds();
  bool last = m.total > 0 && m.done >= m.total;
  if (!live_text && m.done == out.shown_done && m.total == out.shown_total) return;
  if (!last && now - out.last_progress < (out.terminal ? terminal_redraw_s : plain_line_s)) return;
  out.last_progress = now;
  if (!live_text) {
    out.shown_done = m.done;
    out.shown_total = m.total;
  }
  if (out.terminal) {
    draw_live_line(live_text ? std::string(live_text) : progress_bar(m));
  } else if (live_text) {
    fprintf(stdout, "%s\n", live_text);
  } else {
    fprintf(stdout, "progress %s\n", progress_figures(m).c_str());
  }
}

void report_model(void) {
  model_copy m = copy_model();
  std::lock_guard<std::mutex> g(print_mutex);
  bool scan = strstr(m.status, scan_text_marker) != nullptr;
  if (!scan && out.status != m.status) {
    out.status = m.status;
    end_live_line();
    fprintf(stdout, "%s\n", m.status);
    out.last_progress = -1e9;
  }
  if (scan) {
    show_progress(m, m.status);
  } else if (m.total > 0 && (m.screen == screen_downloading || m.screen == screen_installing)) {
    show_progress(m, nullptr);
  }
  fflush(stdout);
}

void headless_post(uint32_t msg) {
  // A close request follows a self-update restart (the main thread waits for the new launcher)
  // or a game launch.
  if (msg == msg_close) close_posted.store(true);
  if (msg != msg_model_changed) return;
  report_model();
  if (worker_busy.load() != 0) return;
  std::lock_guard<std::mutex> g(end_mutex);
  if (!armed) return;
  pass_over = true;
  end_signal.notify_all();
}

void print_message(message_kind kind, const char* text) { fprintf(stderr, "KALDRO: %s\n", text); }

// Starts the game; with close_after_launch the launch posts the close and this process ends,
// otherwise it stays, as the window would, until the game ends.
int launch_after_pass(void) {
  show_message = print_message;
  close_posted.store(false);
  child_process game = 0;
  if (!run_launch(&game)) return headless_launch_failed;
  if (close_posted.load()) {
    release_game(game);
    return headless_ok;
  }
  fprintf(stdout, "game started; waiting for it to end (close_after_launch is off)\n");
  fflush(stdout);
  wait_child(game);
  return headless_ok;
}

}  // namespace

int headless_exit_code(screen_state screen) {
  switch (screen) {
    case screen_ready:
    case screen_maintenance:
      return headless_ok;
    case screen_error:
      return headless_error;
    case screen_game_running:
      return headless_game_running;
    case screen_not_installed:
      return headless_not_installed;
    default:
      return headless_no_result;
  }
}

int headless_run(const launch_options* o) {
  attach_parent_console();
  out.terminal = stdout_is_terminal();
  out.width = terminal_width();
  if (preview_mode) {
    fprintf(stderr, "kaldro-launcher: preview mode runs no update pass\n");
    return headless_no_result;
  }
  window_post.store(headless_post);
  launcher_show_start();
  if (o->repair) repair_requested.store(1);
  {
    std::lock_guard<std::mutex> g(end_mutex);
    armed = true;
  }
  if (!start_worker(0)) {
    fprintf(stderr, "kaldro-launcher: the update pass could not start\n");
    return headless_no_result;
  }
  {
    std::unique_lock<std::mutex> g(end_mutex);
    end_signal.wait(g, [] { return pass_over; });
  }
  {
    std::lock_guard<std::mutex> g(print_mutex);
    end_live_line();
    fflush(stdout);
  }
  child_process child = restarted_child.load();
  if (restart_pending.load() && child) return wait_child(child);
  lock_enter(screen_lock());
  screen_state screen = model.screen;
  lock_leave(screen_lock());
  int code = headless_exit_code(screen);
  if (o->launch && screen == screen_ready) {
    code = launch_after_pass();
  } else if (o->launch) {
    fprintf(stderr, "kaldro-launcher: the game is started only from the ready screen\n");
  }
  if (code != headless_ok) fprintf(stderr, "kaldro-launcher: details in %s\n", log_path);
  return code;
}
