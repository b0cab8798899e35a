/*
 * Reports whether standard error, descriptor 2, is a terminal through the Windows C runtime.
 */
#include "publish/progress.h"

#include <io.h>

bool stderr_is_terminal(void) {
  return _isatty(2) != 0;
}
