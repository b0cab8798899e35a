// The click sound's player, beside play_click (window_platform.h).
#pragma once

// Stops a click that is playing: the player reads the skin's sound bytes in place while it plays,
// so they may only be released or replaced after this.
void sound_stop(void);
