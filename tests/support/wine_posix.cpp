/*
 * Answers that a POSIX build never runs under Wine.
 */
#include "support/wine.h"

bool running_under_wine(void) { return false; }
