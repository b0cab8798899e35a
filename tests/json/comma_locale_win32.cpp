/*
 * Windows: selects a German locale and reports whether its decimal point is a comma.
 */
#include "comma_locale.h"

#include <clocale>

bool use_comma_decimal_locale(const std::string&) {
  return setlocale(LC_ALL, "German_Germany.1252") && localeconv()->decimal_point[0] == ',';
}

void use_c_locale() { setlocale(LC_ALL, "C"); }
