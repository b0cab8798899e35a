// Self-update: the launcher that the channel offers is downloaded, verified against the channel's
// size and BLAKE3, swapped in for the running executable and started with --after-update.
#pragma once

#include <atomic>

#include "app/host.h"

struct channel_info;

// A pass acted on the offered launcher or found the offer invalid: polls stop asking for it.
extern std::atomic<bool> self_update_tried;
// The new launcher was started: the ending pass leaves the old executable files alone.
extern std::atomic<bool> restart_pending;
// The process started by the restart (0 until then); the headless mode waits for it.
extern std::atomic<child_process> restarted_child;

// The self-update step of a full pass. True when the new launcher was started and this pass must
// end; false when the pass goes on with the running launcher (every failure is logged here).
bool self_update_check(const channel_info* c);

// Starts the launcher at exe_path with the own command line plus " --after-update".
bool restart_launcher(void);

// Deletes exe_path + ".old" and the launcher folder's "KALDRO_Launcher.exe.old" when present.
// While exe_path is missing (a swap that could not move the old launcher back) it puts ".old"
// back instead and deletes nothing.
void remove_old_launchers(void);

// A swap interrupted between its two renames (Windows) leaves the path empty and the previous
// launcher at path + ".old": puts it back (and drops path + ".zrqnew"), logged. True when the
// path exists afterwards.
bool repair_interrupted_swap(const char* path);
// Start-up: repairs the other paths a player starts the launcher by (the own path is repaired by
// remove_old_launchers): "KALDRO_SOLMERA.exe" beside it and in the install folder, the game
// folder's copy that the shortcuts start.
void repair_launcher_paths(const char* install_dir);
