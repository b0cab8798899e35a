// Chunk downloader: fetches missing chunks as merged byte ranges of the server's bundle files,
// verifies every chunk of a range, and puts the verified compressed chunks into the store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "release/manifest.h"
#include "release/store.h"

// Called after each range that was fetched, verified and stored, possibly from several download
// threads at once. Counts are bytes of range bodies, gap bytes included.
typedef void (*download_progress_fn)(uint64_t done, uint64_t total, void* context);

struct download_options {
  int32_t threads;                       // <= 0 means 8; at most 64 are used
  const std::atomic<int32_t>* stop;      // may be null; nonzero asks to stop before the next range
  download_progress_fn progress;         // may be null
  void* context;                         // handed to progress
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
};

// Sorts the wanted chunk indexes by bundle and offset and merges them into range jobs.
// Returns the number of jobs written to *jobs (release with range_jobs_free).
size_t range_jobs_build(const manifest* m, const uint32_t* wanted, size_t count, range_job** jobs);
void range_jobs_free(range_job* jobs, size_t count);

// Fetches the wanted chunks that the store does not hold from "%s/%s.bundle" under the base URLs.
// 0 success (every wanted chunk is in the store); 1 a range failed, a chunk entry is unusable or
// storing failed; 5 no base URL; 6 stopped on request. After a failure the store holds exactly
// the chunks of the ranges that succeeded. The caller flushes the store in every case.
int download_chunks(const manifest* m, const uint32_t* wanted, size_t count, const char* const* base_urls,
                    size_t url_count, chunk_store* store, const download_options* options);
