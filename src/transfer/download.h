// Chunk downloader: fetches missing chunks as merged byte ranges of the server's bundle files,
// verifies every chunk of a range, and hands each verified chunk to a sink: the install engine,
// which writes it straight into the files being built, or a chunk store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "release/manifest.h"
#include "release/store.h"

// Called after each range that was fetched, verified and delivered, possibly from several download
// threads at once. Counts are bytes of range bodies, gap bytes included.
typedef void (*download_progress_fn)(uint64_t done, uint64_t total, void* context);

struct download_options {
  int32_t threads;                       // <= 0 means 8; at most 64 are used
  const std::atomic<int32_t>* stop;      // may be null; nonzero ends the running ranges at once and starts no more
  download_progress_fn progress;         // may be null
  void* context;                         // handed to progress
  uint64_t rate_limit;                   // bytes per second for all threads together; 0: no limit
};

// One range request: a byte range of one bundle and the chunks it covers, by ascending offset.
struct range_job {
  uint32_t bundle;
  uint64_t first;
  uint64_t last;        // inclusive
  uint32_t* chunks;     // chunk indexes into manifest::chunks
  uint32_t count, cap;
};

enum : uint64_t {
  range_gap_max = 262144,     // unwanted bytes fetched rather than paid for with another request
  range_len_max = 8388608,    // longest request that merges several chunks
  // The bundle ceiling: the longest whole bundle file that a server which ignores ranges may send
  // instead of a range (four times the publisher's default bundle size). The asked bytes are cut
  // out of it as it arrives; a longer one fails over to the next base URL at once.
  bundle_ceiling = 268435456,
};

// False for a chunk entry that could never be fetched and verified: out of the tables, empty,
// longer than any chunk can be, or placed where the range arithmetic would overflow. Such an
// entry is refused before any range is built.
bool chunk_usable(const manifest* m, uint32_t index);

// Sorts the wanted chunk indexes by bundle and offset and merges them into range jobs.
// Returns the number of jobs written to *jobs (release with range_jobs_free).
size_t range_jobs_build(const manifest* m, const uint32_t* wanted, size_t count, range_job** jobs);
void range_jobs_free(range_job* jobs, size_t count);

// The answer to one range job, checked before any of it is kept: exactly the range's length, and
// every chunk of the job decompressing (into raw_buf, chunk_max_size bytes) to its raw length and
// hashing to its id. Logs the first chunk that does not. The job's chunks must be usable and lie
// inside the range, as range_jobs_build makes them.
enum : int { range_body_ok = 0, range_body_wrong_length = 1, range_body_bad_chunk = 2 };
int range_body_check(const manifest* m, const range_job* j, const uint8_t* body, uint64_t len, uint8_t* raw_buf);
// The same, handing each chunk that verified to visit (its compressed bytes and, in raw_buf, its
// raw bytes) before the next is checked; a chunk after a bad one is never visited. When visit
// returns false the check stops with range_body_refused.
enum : int { range_body_refused = 3 };
typedef bool (*chunk_visit_fn)(uint32_t index, const uint8_t* comp, const uint8_t* raw, void* context);
int range_body_visit(const manifest* m, const range_job* j, const uint8_t* body, uint64_t len, uint8_t* raw_buf,
                     chunk_visit_fn visit, void* context);

// Where the verified chunks go. chunk() gets each wanted chunk once its bytes verified, from
// several download threads at once, and again if a range is fetched a second time after a bad
// chunk in it; false fails the download. have() (may be null) tells chunks already at hand, which
// are not fetched.
struct download_sink {
  chunk_visit_fn chunk;
  bool (*have)(uint32_t index, void* context);
  void* context;
};

// Fetches the wanted chunks that the sink does not have from "%s/%s.bundle" under the base URLs.
// 0 success (every wanted chunk was delivered); 1 a range failed, a chunk entry is unusable or the
// sink refused a chunk; 5 no base URL; 6 stopped on request (a range ended by the stop is not a
// failure). After a failure or a stop the sink holds exactly the chunks of the ranges (or the
// verified leading chunks of a range) that came.
int download_chunks(const manifest* m, const uint32_t* wanted, size_t count, const char* const* base_urls,
                    size_t url_count, const download_sink* sink, const download_options* options);
// download_chunks into a chunk store (the publisher's tools keep chunks this way): chunks the store
// holds are not fetched. The caller flushes the store in every case.
int download_to_store(const manifest* m, const uint32_t* wanted, size_t count, const char* const* base_urls,
                      size_t url_count, chunk_store* store, const download_options* options);
