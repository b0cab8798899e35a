// Switches the process to a locale whose decimal point is ',' (as many players' systems are).
#pragma once

#include <string>

// False when the system offers no such locale. scratch_dir may receive generated locale data.
bool use_comma_decimal_locale(const std::string& scratch_dir);
void use_c_locale();
