// HTTP(S) GET client: one process-wide session, single requests with an optional byte range,
// retry wrappers, and the https -> http fallback for documents.
//
// Result codes of every operation: 0 success; 1 failure (no session, connection or request
// failure, transport error, or a status other than 200 and 206); 5 the URL cannot be parsed;
// 6 ended by a stop request; 7 the answer is longer than the caller's ceiling.
//
// Every body read into memory has a ceiling chosen by its caller: a server that answers with more
// (announced in Content-Length or not, truthfully or not) is cut off at the ceiling, so no answer
// can make the process hold more than that.
#pragma once

#include <atomic>
#include <cstdint>

#include "kit/buf.h"

struct rate_limit;

enum : int { http_stopped = 6, http_over_ceiling = 7 };

// Creates the process-wide session unless it exists; true when a session exists afterwards.
// Start-up calls it before any other thread runs; http_get calls it lazily as a fallback.
bool http_init(void);

// One GET. first < 0: no range; first >= 0 and last < 0: from first to the end; both >= 0: the
// inclusive range first..last. The response body is appended to body (never cleared here), in
// every case. status (may be null) receives the HTTP status, 0 when no response arrived.
// A 206 answer longer than the range, or any answer longer than ceiling bytes, is refused from
// its Content-Length before it is read, or cut off once it passes the bound while reading: result
// 1 for the range, 7 for the ceiling. A 200 answer to a range (a server that ignores ranges) is
// the whole file: the asked bytes are cut out of it as it arrives and the transfer ends after the
// last of them, so only the asked bytes are appended; the whole file must fit the ceiling (7
// otherwise, from its Content-Length when it has one), and a file that ends before the range does
// fails (1). Implemented per platform: WinHTTP on Windows, libcurl elsewhere.
// stop (may be null): nonzero ends a running transfer at once (result 6, status 0).
// limit (may be null): the body's bytes are taken from it as they arrive (transfer/rate_limit.h).
int http_get(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t* status,
             const std::atomic<int32_t>* stop = nullptr, rate_limit* limit = nullptr);
// http_get without the Range header: for first >= 0 the answer is taken as the whole file and the
// asked bytes are cut out of it in the same way.
int http_get_slice(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t* status,
                   const std::atomic<int32_t>* stop = nullptr, rate_limit* limit = nullptr);

// http_get up to `attempts` times. 403 and 404, and an answer over the ceiling, end the attempts
// at once; any other failure waits 400 * 2^i ms after attempt i (also after the last one). On
// success the body holds its old length plus the asked bytes; on failure the old length is
// restored. ceiling bounds the whole file that a server ignoring the range may send instead: once a
// host (with its port) answered a range with 200, it is asked for whole files from then on (logged
// once), and the asked bytes are cut out of them. A stop request (stop may be null) ends the
// running transfer and the waits at once, with no further attempt.
int http_get_range(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t attempts,
                   const std::atomic<int32_t>* stop = nullptr, rate_limit* limit = nullptr);

// A whole document of at most ceiling bytes: an "http://" or "https://" URL (the scheme in any
// letter case) with three attempts, or else a local file path. On success body holds exactly the document; on failure
// its length is 0. A longer document is not tried again (result 7) and is logged with the URL
// and the ceiling.
int fetch_whole(const char* url, uint64_t ceiling, byte_buf* body);

// fetch_whole with a fallback from an https URL to its http form when no secure connection could
// be made (connection or TLS failure, no HTTP answer at all); an HTTP status, an answer cut short
// or one over its ceiling is an answer and falls back to nothing. Once the fallback worked for a
// host (with its port), http is tried first for that host's later https URLs, and https again
// when http fails. Logs the fallback. Not for documents whose content is not signed and leads the
// player somewhere (the news): they stay on https.
int fetch_url(const char* url, uint64_t ceiling, byte_buf* body);

// True for an https URL whose host fell back to http in this process.
bool http_host_prefers_plain(const char* url);
// Test hook: forgets the hosts that fell back to http and those asked for whole files (the
// product never does).
void http_forget_hosts(void);

// Test hook: a CA bundle file trusted instead of the system's (null, the system's, in the
// product). Only the libcurl build reads it; WinHTTP trusts the system's store.
extern std::atomic<const char*> http_test_ca_file;
// Test hook: every retry wait is multiplied by this (1 in the product).
extern std::atomic<double> http_wait_scale;
// The floor under every transfer: an answer that brings fewer than http_floor_rate bytes per
// second over http_floor_seconds (1024 over 30 in the product; tests shorten them) ends its
// attempt as a transport failure, which is then retried and failed over like any other. Waiting
// for the answer counts too: a server that is silent that long fails the same way.
extern std::atomic<int32_t> http_floor_rate;
extern std::atomic<int32_t> http_floor_seconds;
