#include "comma_locale.h"

#include <clocale>
#include <cstdlib>

namespace {
bool comma_is_decimal_point() {
  return setlocale(LC_ALL, "de_DE.UTF-8") && localeconv()->decimal_point[0] == ',';
}
}  // namespace

bool use_comma_decimal_locale(const std::string& scratch_dir) {
  if (comma_is_decimal_point()) return true;
  // Minimal systems install no locales; build one from the glibc sources when they are there.
  std::string command = "localedef -i de_DE -f UTF-8 '" + scratch_dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  setenv("LOCPATH", scratch_dir.c_str(), 1);
  return comma_is_decimal_point();
}

void use_c_locale() {
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}
