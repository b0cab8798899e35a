// The phases of an engine entry, in the order they run: recovery of an unfinished commit, scan,
// build, journaled commit, obsolete-file removal.
#pragma once

#include <cstdint>

#include "engine/context.h"

// Lists the applicable manifest files that are not current, recording every file it had to hash.
// 0, 6 when cancelled (with what was found until then), or 7 at a folder with content where a file goes.
int scan_files(engine_ctx* ctx, rebuild_list* out, uint64_t* current_bytes);

// Writes every item as a verified ".zrqnew" file, fetching what the machine does not hold through
// the options' fetch, and makes them durable. 0; 5 or 6 with the unfinished files kept for the next
// build; 1, 3 or 4 with none of them left.
int build_files(engine_ctx* ctx, rebuild_list* list);

// Journal, moves, rows, obsolete removal. 0, or 1 when the journal cannot be written or a move
// fails (the journal then stays for the next run).
int commit_files(engine_ctx* ctx, rebuild_list* list);
// 0 when written completely, 1 when not (then no journal exists).
int journal_write(engine_ctx* ctx, const rebuild_list* list);
// Completes the commit that the journal describes. 0 (also for an unreadable journal, which is
// removed), 1 or 7 (a folder with content where a file goes; journal kept).
int journal_recover(engine_ctx* ctx);
// Deletes installed files the manifest no longer lists, keeps current.manifest, deletes the journal.
// 0, or 1 when the journal cannot be deleted (then no build may start: it would complete again).
int remove_obsolete(engine_ctx* ctx);
// How many files remove_obsolete would delete (or forget).
uint64_t count_obsolete(engine_ctx* ctx);
// Whether current.manifest names another release than the one being installed.
bool installed_release_changes(engine_ctx* ctx);
