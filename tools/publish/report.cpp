/*
 * Collects formatted problem and warning lines and prints them to stderr under a common prefix,
 * warnings first, with each list capped at 100 lines.
 */
#include "publish/report.h"

#include <cstdarg>
#include <cstdio>

// Formats in two passes. The sizing call uses a copy of the va_list, because a va_list can be read
// only once. The second call writes size + 1 bytes, counting the terminator that std::string
// keeps. A negative length gives an empty line.
static std::string format_line(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string line(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) vsnprintf(line.data(), line.size() + 1, fmt, ap);
  return line;
}

void report_add(publish_report* r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  r->problems.push_back(format_line(fmt, ap));
  va_end(ap);
}

void report_warn(publish_report* r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  r->warnings.push_back(format_line(fmt, ap));
  va_end(ap);
}

static void print_lines(const std::vector<std::string>& lines, const char* prefix) {
  const size_t shown = 100;
  // For example, 130 warnings print 100 lines and then "... and 30 more".
  for (size_t i = 0; i < lines.size() && i < shown; i++) fprintf(stderr, "kaldro-publish: %s%s\n", prefix, lines[i].c_str());
  if (lines.size() > shown) fprintf(stderr, "kaldro-publish: %s... and %zu more\n", prefix, lines.size() - shown);
}

void report_print(const publish_report* r) {
  print_lines(r->warnings, "warning: ");
  print_lines(r->problems, "");
}
