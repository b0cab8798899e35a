/*
 * Parses options against a table. cli_parse fills one value list and one count per table entry,
 * and cli_has, cli_get and cli_all look names up in that same table, so they must be given the
 * table used for parsing.
 */
#include "publish/cli.h"

#include <cstring>

static int find_option(const std::vector<cli_option>& options, std::string_view name) {
  for (size_t i = 0; i < options.size(); i++)
    if (name == options[i].name) return int(i);
  return -1;
}

int cli_parse(int argc, char** argv, const std::vector<cli_option>& options, cli_args* out, std::string* err) {
  out->values.assign(options.size(), {});
  out->seen.assign(options.size(), 0);
  out->help = false;
  for (int i = 0; i < argc; i++) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      out->help = true;
      continue;
    }
    // Anything not starting with "--", including a bare "--" and a single-dash "-x", is a usage
    // error.
    if (strncmp(arg, "--", 2) != 0 || arg[2] == 0) {
      *err = std::string("unexpected argument '") + arg + "'";
      return 2;
    }
    std::string_view body(arg + 2);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    int k = find_option(options, name);
    if (k < 0) {
      *err = "unknown option '--" + std::string(name) + "'";
      return 2;
    }
    const cli_option& o = options[size_t(k)];
    std::string value;
    if (o.takes_value) {
      if (eq != std::string_view::npos) {
        value = std::string(body.substr(eq + 1));
      } else if (i + 1 < argc) {
        // Without '=' the next argument is taken as the value even if it starts with "--": "--out
        // --release" sets out to "--release".
        value = argv[++i];
      } else {
        *err = "option '--" + std::string(name) + "' needs a value";
        return 2;
      }
    } else if (eq != std::string_view::npos) {
      *err = "option '--" + std::string(name) + "' takes no value";
      return 2;
    }
    // Only a repeat of a non-repeatable option is refused; the first occurrence always counts.
    if (out->seen[size_t(k)] > 0 && !o.repeatable) {
      *err = "option '--" + std::string(name) + "' given twice";
      return 2;
    }
    out->seen[size_t(k)]++;
    if (o.takes_value) out->values[size_t(k)].push_back(std::move(value));
  }
  return 0;
}

bool cli_has(const std::vector<cli_option>& options, const cli_args& a, const char* name) {
  int k = find_option(options, name);
  return k >= 0 && a.seen[size_t(k)] > 0;
}

const char* cli_get(const std::vector<cli_option>& options, const cli_args& a, const char* name, const char* def) {
  int k = find_option(options, name);
  if (k < 0 || a.values[size_t(k)].empty()) return def;
  // The last value given wins; the pointer stays valid while a is unchanged.
  return a.values[size_t(k)].back().c_str();
}

const std::vector<std::string>& cli_all(const std::vector<cli_option>& options, const cli_args& a, const char* name) {
  static const std::vector<std::string> none;
  int k = find_option(options, name);
  return k < 0 ? none : a.values[size_t(k)];
}

bool cli_parse_u64(const char* text, unsigned long long max, unsigned long long* value) {
  if (!text || !*text) return false;
  unsigned long long v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    unsigned d = unsigned(*p - '0');
    if (d > max) return false;
    // Stops before overflow. With max 64, "64" is accepted because 6 is not above (64-4)/10 = 6,
    // while "65" fails because 6 is above (64-5)/10 = 5.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}
