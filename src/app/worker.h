// The update worker: one pass at a time, on a thread of its own, from the signed channel document
// to an up-to-date game folder, reporting every step through the screen model.
#pragma once

#include <cstdint>

// Starts a pass (poll = 0: full; 1: poll) unless one runs. In preview mode no thread starts: a
// full pass only shows the checking screen. False when no pass was started.
bool start_worker(int poll);

// The window's 5-second timer check: a poll pass once the poll interval has passed since the last
// pass, while the ready or maintenance screen is shown and no pass runs.
void poll_tick(void);

// The pass itself, on the calling thread (start_worker runs it on a new one). Ends with the
// end-of-pass steps: old launchers removed, last_pass_end stored, worker_busy cleared, the window
// told. Returns 0.
int update_pass(int poll);

// Progress callbacks given to the engine and the downloader (contexts unused).
void engine_progress(const char* stage, uint64_t done, uint64_t total, void* context);
void download_progress(uint64_t done, uint64_t total, void* context);

// Deletes state.db and its side files in the install folder's work folder (failures ignored).
void reset_state_db(const char* install_dir);
