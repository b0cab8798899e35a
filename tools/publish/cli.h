// GNU-style long options: "--name value", "--name=value" and bare flags; no positional arguments.
#pragma once

#include <string>
#include <vector>

struct cli_option {
  const char* name;     // without the leading "--"
  bool takes_value;
  bool repeatable;      // may be given more than once; values kept in order
};

struct cli_args {
  std::vector<std::vector<std::string>> values;   // per option, in the order of the option table
  std::vector<int> seen;                          // how often each option was given
  bool help;                                      // --help or -h was given
};

// 0 parsed, 2 usage error (err says why). argv[0] is the first option, not the program name.
int cli_parse(int argc, char** argv, const std::vector<cli_option>& options, cli_args* out, std::string* err);

bool cli_has(const std::vector<cli_option>& options, const cli_args& a, const char* name);
// The value of a single-valued option, or def when absent.
const char* cli_get(const std::vector<cli_option>& options, const cli_args& a, const char* name, const char* def);
const std::vector<std::string>& cli_all(const std::vector<cli_option>& options, const cli_args& a, const char* name);

// Parses a whole unsigned decimal number (no sign, no suffix) up to max; false otherwise.
bool cli_parse_u64(const char* text, unsigned long long max, unsigned long long* value);
