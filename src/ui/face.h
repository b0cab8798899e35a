// The launcher's face before any window: the graphics library and the skin.
#pragma once

// Starts the graphics library and loads fonts, cursors, the click sound and the background
// override of the settings. Nothing here is fatal: a face that cannot draw draws nothing.
void start_face(void);
