/*
 * Draws a progress line on stderr. progress_begin records the start time and whether stderr is a
 * terminal. progress_update redraws at most every 0.1 s on a terminal and every 10 s otherwise.
 * progress_end always draws once more, ending the live line with a newline. quiet suppresses every
 * draw.
 */
#include "publish/progress.h"

#include <cstdio>

#include "kit/workers.h"

void progress_begin(progress_line* p, const char* label, bool quiet) {
  p->label = label;
  p->live = stderr_is_terminal();
  p->quiet = quiet;
  p->started = now_seconds();
  p->last_shown = p->started;
  p->shown_width = 0;
}

static void progress_draw(progress_line* p, uint64_t done, uint64_t total, const char* detail, bool final) {
  double elapsed = now_seconds() - p->started;
  double mib = double(done) / 1048576.0;
  char line[256];
  // With a zero total the percentage shows as 100, avoiding a division by zero.
  int n = snprintf(line, sizeof line, "%s: %.1f/%.1f MiB (%.0f%%) %s, %.1f MiB/s, %.1fs", p->label.c_str(), mib,
                   double(total) / 1048576.0, total ? 100.0 * double(done) / double(total) : 100.0, detail,
                   elapsed > 0 ? mib / elapsed : 0.0, elapsed);
  // snprintf returns the untruncated length, so it is clamped to the 255 characters actually in
  // line.
  size_t len = n < 0 ? 0 : size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
  if (p->live) {
    // Spaces blank out the rest of a longer earlier line; after a 60-character line, a
    // 55-character one gets 5.
    size_t pad = p->shown_width > len ? p->shown_width - len : 0;
    fprintf(stderr, "\r%s%*s%s", line, int(pad), "", final ? "\n" : "");
    p->shown_width = len;
  } else {
    fprintf(stderr, "%s\n", line);
  }
  fflush(stderr);
}

void progress_update(progress_line* p, uint64_t done, uint64_t total, const char* detail) {
  if (p->quiet) return;
  double now = now_seconds();
  if (now - p->last_shown < (p->live ? 0.1 : 10.0)) return;
  p->last_shown = now;
  progress_draw(p, done, total, detail, false);
}

// Draws without the time check, so the final figures always appear unless quiet is set.
void progress_end(progress_line* p, uint64_t done, uint64_t total, const char* detail) {
  if (p->quiet) return;
  progress_draw(p, done, total, detail, true);
}
