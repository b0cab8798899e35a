// A progress line on stderr for long work: rewritten in place on a terminal (at most ten times a
// second), otherwise a plain line every ten seconds.
#pragma once

#include <cstdint>
#include <string>

struct progress_line {
  std::string label;
  bool live;            // stderr is a terminal
  bool quiet;           // print nothing at all
  double started;
  double last_shown;
  size_t shown_width;   // length of the live line last drawn
};

void progress_begin(progress_line* p, const char* label, bool quiet);
// done/total in bytes; detail is appended ("1234/5000 files").
void progress_update(progress_line* p, uint64_t done, uint64_t total, const char* detail);
// Ends the live line (the final figures stay on screen).
void progress_end(progress_line* p, uint64_t done, uint64_t total, const char* detail);

// Platform: whether stderr is a terminal.
bool stderr_is_terminal(void);
