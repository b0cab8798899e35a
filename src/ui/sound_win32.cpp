// The click sound: the skin's WAV bytes played from memory by the system's sound player.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include "ui/skin.h"
#include "ui/sound.h"
#include "ui/window_platform.h"

void play_click(void) {
  if (!skin.click.len) return;
  PlaySoundW((LPCWSTR)skin.click.data, nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
}

void sound_stop(void) { PlaySoundW(nullptr, nullptr, 0); }
