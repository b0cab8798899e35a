// Preview and snapshot mode: every screen with sample data, without a server or a game folder.
// Snapshots render the eight screens, the open settings menu and the two states of the install
// dialog into PNG files.
#pragma once

#include <cstdint>

#include "ui/surface.h"

enum : int { sample_count = 8 };
// The snapshot file name (without ".png") of a sample screen.
const char* sample_name(int index);

// Loads sample screen 0..7 into the model (and worker_busy); other indexes do nothing.
void set_sample_screen(int index);
// The preview's version, links and four news entries; the install folder "D:\KALDRO".
void load_preview_data(void);

typedef void (*paint_fn)(bitmap* target);
// Paints a zero-filled width x height picture and writes it as an opaque PNG; true when written.
bool render_offscreen(paint_fn paint, int width, int height, const char* path);
// One main-window frame as a snapshot shows it: the picture and its overlays at fixed clocks.
void paint_snapshot_frame(bitmap* target);

// Preview: tells which folder the install dialog chose (nothing is saved), then frees it.
void show_chosen_folder(char* folder);

// Renders the eleven files into the folder (created when missing), logs each and the outcome,
// stops the graphics library, and returns the number of files that failed.
int run_snapshots(const char* folder);
