// Rollback protection: the newest channel issue time accepted for an install. Anyone who can answer
// for the channel URL can replay an older channel that is still validly signed; refusing one
// issued before the newest already accepted keeps the install from being held on an old release or
// rolled back. The time lives in the install's work folder ("channel-issued"), beside the state
// database rather than in it: a repair deletes the database and must not forget it.
#pragma once

#include <cstdint>

#include "kit/buf.h"

// The newest issue time recorded for the install; 0 when none is (or there is no install folder).
uint64_t newest_issued(const char* install);

// Records issued for the install when it is newer than what is recorded.
void record_issued(const char* install, uint64_t issued);

// True, with a log line that names both times, when the channel document's issue time is not 0
// and older than the newest accepted for the install. A document that does not parse is not stale
// (its parse reports it).
bool channel_stale(const char* url, const byte_buf* bytes, const char* install);
