// Results and messages shared by the publisher's commands.
#pragma once

#include <string>
#include <vector>

// Exit codes of every command: success, refused input or failed verification, wrong usage.
enum : int {
  publish_ok = 0,
  publish_refused = 1,
  publish_usage = 2,
};

// What went wrong, one line per problem, each naming the offending path or value.
struct publish_report {
  std::vector<std::string> problems;   // refusals and failed checks
  std::vector<std::string> warnings;   // worth a look, but nothing was refused for them
};

void report_add(publish_report* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void report_warn(publish_report* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the warnings and then the problems to stderr (at most 100 of each, then a count).
void report_print(const publish_report* r);
