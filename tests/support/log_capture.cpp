/*
 * Capturing swaps the global log_sink for a function that appends each line to a mutex-guarded
 * vector, and the destructor restores the saved sink. The lines and the saved sink are file-static
 * and shared by every log_capture, so a nested capture clears the outer one's lines both when it
 * starts and when it ends.
 */
#include "support/log_capture.h"

#include <mutex>

#include "kit/log.h"

namespace {
std::mutex captured_lock;
std::vector<std::string> captured;
log_sink_fn previous_sink;

void capture_line(const char* line) {
  std::lock_guard<std::mutex> guard(captured_lock);
  captured.emplace_back(line);
}
}  // namespace

log_capture::log_capture() {
  std::lock_guard<std::mutex> guard(captured_lock);
  captured.clear();
  previous_sink = log_sink;
  log_sink = capture_line;
}

log_capture::~log_capture() {
  // The sink goes back first, so later log calls stop reaching capture_line before the lines are
  // cleared.
  log_sink = previous_sink;
  std::lock_guard<std::mutex> guard(captured_lock);
  captured.clear();
}

std::vector<std::string> log_capture::lines() const {
  std::lock_guard<std::mutex> guard(captured_lock);
  return captured;
}

size_t log_capture::count(const std::string& text) const {
  std::lock_guard<std::mutex> guard(captured_lock);
  size_t n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one.
  for (const std::string& l : captured) n += l.find(text) != std::string::npos;
  return n;
}

std::string log_capture::joined() const {
  std::string all;
  // lines() copies under the lock, so the joining runs without holding it.
  for (const std::string& l : lines()) all += l + "\n";
  return all;
}
