// POSIX: no player reads the skin's sound bytes in place, so nothing must stop before they go.
#include "ui/sound.h"

void sound_stop(void) {}
