// Collects log lines while alive (from any thread) and restores the previous sink afterwards.
#pragma once

#include <string>
#include <vector>

struct log_capture {
  log_capture();
  ~log_capture();
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::string> lines() const;
  // Lines that contain the text.
  size_t count(const std::string& text) const;
  bool contains(const std::string& text) const { return count(text) > 0; }
  std::string joined() const;   // all lines, each followed by '\n' (for failure messages)
};
