/*
 * Reports whether standard error, descriptor 2, is a terminal on POSIX systems.
 */
#include "publish/progress.h"

#include <unistd.h>

bool stderr_is_terminal(void) {
  return isatty(2) == 1;
}
