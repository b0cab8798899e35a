// Dotted version strings compared component by component.
#include <cstdlib>

#include "release/channel.h"

// Components are read as strtoll reads base-10 numbers; a missing component counts as 0. Where a
// component reads nothing (a letter, a second '.'), it counts as 0 and one character is skipped, so
// any text compares in finite time: "1.2a" equals "1.2", "1.2b3" reads as 1.2.0.3.
int version_compare(const char* a, const char* b) {
  a = a ? a : "";
  b = b ? b : "";
  while (*a || *b) {
    char* a_end;
    char* b_end;
    long long x = strtoll(a, &a_end, 10);   // saturates instead of overflowing
    long long y = strtoll(b, &b_end, 10);
    if (x != y) return x < y ? -1 : 1;
    a = a_end != a ? a_end + (*a_end == '.') : a + (*a != 0);
    b = b_end != b ? b_end + (*b_end == '.') : b + (*b != 0);
  }
  return 0;
}
