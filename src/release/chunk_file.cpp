// Streaming chunker: one sequential read of the file feeds both the cut search and the
// whole-file hash. On a large file the whole-file hash runs on a second thread over the same
// window while this one searches the cuts; both compute chunk ids, and the sink still sees every
// chunk in file order from one thread.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "release/hash.h"

namespace {

constexpr uint64_t window_size = 64ull << 20;
// Allocated with one maximum chunk of slack beyond the read space; reads never fill it.
constexpr uint64_t window_alloc = window_size + chunk_max_size;
// Only the last chunk of a file is shorter than the minimum, so one window holds at most this many.
constexpr uint32_t max_window_chunks = window_size / chunk_min_size + 1;
// Below this a file is done on one thread: starting the second would cost more than it saves.
constexpr uint64_t helper_threshold = 4ull << 20;
// The window fills in pieces of this size, so that the second thread hashes each piece while the
// next one is read instead of waiting for the whole window.
constexpr uint64_t read_piece = 4ull << 20;

struct window_chunk {
  uint32_t at;   // offset in the window
  uint32_t len;
  uint8_t id[16];
};

// Everything both threads touch, guarded by lock; the window bytes in the ranges each thread
// has been handed are read outside it.
struct chunk_job {
  file_handle* file;
  chunk_sink sink;
  void* context;
  uint8_t* window;
  window_chunk* chunks;
  file_hasher hasher;
  bool helper;   // a second thread takes the whole-file hash and a share of the ids

  std::mutex lock;
  std::condition_variable helper_wake, cutter_wake;
  uint64_t base = 0;       // file offset of window byte 0
  uint64_t read_to = 0;    // file bytes read so far
  uint64_t hashed_to = 0;  // file bytes fed to the whole-file hash
  uint32_t cut_count = 0, next_id = 0, ids_done = 0;
  bool finished = false;
};

// Feeds the whole-file hash up to what has been read. Called with the lock held; drops it while
// hashing.
void hash_read_bytes(chunk_job* job, std::unique_lock<std::mutex>& held) {
  uint64_t from = job->hashed_to, to = job->read_to;
  const uint8_t* bytes = job->window + (from - job->base);
  held.unlock();
  hasher_update(&job->hasher, bytes, to - from);
  held.lock();
  job->hashed_to = to;
  job->cutter_wake.notify_one();
}

// Computes the id of the next chunk found and not yet taken. Called with the lock held; drops it
// while hashing.
void hash_next_chunk(chunk_job* job, std::unique_lock<std::mutex>& held) {
  window_chunk* c = &job->chunks[job->next_id++];
  held.unlock();
  short_hash(job->window + c->at, c->len, c->id);
  held.lock();
  if (++job->ids_done == job->cut_count) job->cutter_wake.notify_one();
}

void run_helper(chunk_job* job) {
  std::unique_lock<std::mutex> held(job->lock);
  for (;;) {
    if (job->hashed_to < job->read_to) {
      hash_read_bytes(job, held);
    } else if (job->next_id < job->cut_count) {
      hash_next_chunk(job, held);
    } else if (job->finished) {
      return;
    } else {
      job->helper_wake.wait(held);
    }
  }
}

void run_cutter(chunk_job* job) {
  uint64_t filled = 0, pos = 0;
  bool at_end = false;
  std::unique_lock<std::mutex> held(job->lock);
  for (;;) {
    // Refill while fewer than a maximum chunk remain: find_cut then always sees either
    // chunk_max_size bytes or the true end, so the cuts do not depend on how reads split the file.
    if (!at_end && filled - pos < chunk_max_size) {
      // The bytes about to move must have been hashed whole-file first.
      job->cutter_wake.wait(held, [&] { return job->hashed_to == job->read_to; });
      memmove(job->window, job->window + pos, filled - pos);
      job->base += pos;
      filled -= pos;
      pos = 0;
      held.unlock();
      while (filled < window_size) {
        uint64_t want = window_size - filled < read_piece ? window_size - filled : read_piece;
        uint64_t got = file_read(job->file, job->window + filled, want);
        if (got == 0) {
          // End of file, or a read error that ends the stream here.
          at_end = true;
          break;
        }
        filled += got;
        held.lock();
        job->read_to += got;
        if (job->helper) job->helper_wake.notify_one();
        else hash_read_bytes(job, held);
        held.unlock();
      }
      held.lock();
    }
    if (pos == filled) break;
    // Every cut this window allows, each handed out for its id as soon as it is found.
    job->cut_count = job->next_id = job->ids_done = 0;
    uint64_t scan = pos;
    while (scan < filled) {
      held.unlock();
      uint32_t len = find_cut(job->window + scan, filled - scan, at_end);
      held.lock();
      if (len == 0) break;
      job->chunks[job->cut_count++] = window_chunk{(uint32_t)scan, len, {}};
      if (job->helper) job->helper_wake.notify_one();
      scan += len;
    }
    while (job->next_id < job->cut_count) hash_next_chunk(job, held);
    job->cutter_wake.wait(held, [&] { return job->ids_done == job->cut_count; });
    held.unlock();
    for (uint32_t k = 0; k < job->cut_count; k++) {
      const window_chunk& c = job->chunks[k];
      job->sink(job->base + c.at, job->window + c.at, c.len, c.id, job->context);
    }
    held.lock();
    job->cut_count = job->next_id = job->ids_done = 0;
    pos = scan;
  }
  job->cutter_wake.wait(held, [&] { return job->hashed_to == job->read_to; });
  job->finished = true;
  job->helper_wake.notify_one();
}

void run_role(uint64_t item, int32_t, void* context) {
  chunk_job* job = static_cast<chunk_job*>(context);
  if (item == 0) run_cutter(job);
  else run_helper(job);
}

}  // namespace

bool chunk_file(const char* path, chunk_sink sink, void* context, uint8_t* hash_out, uint64_t* size_out) {
  file_handle* f = open_read(path);
  if (!f) return false;
  chunk_job job;
  job.file = f;
  job.sink = sink;
  job.context = context;
  job.window = (uint8_t*)must_alloc(window_alloc);
  job.chunks = (window_chunk*)must_alloc(max_window_chunks * sizeof(window_chunk));
  hasher_init(&job.hasher);
  uint64_t size = 0;
  job.helper = file_size(f, &size) && size >= helper_threshold;
  if (job.helper) run_workers(2, 2, run_role, &job);
  else run_cutter(&job);
  free(job.chunks);
  free(job.window);
  file_close(f);
  if (hash_out) hasher_final(&job.hasher, hash_out);
  if (size_out) *size_out = job.read_to;
  return true;
}
