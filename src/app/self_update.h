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
void remove_old_launchers(void);
