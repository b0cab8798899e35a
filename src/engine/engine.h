// The install engine: brings an install folder to the state a release manifest describes, from
// the files already there and the local chunk store, through a journaled commit that the next run
// completes after any interruption.
//
// Result codes shared by every phase: 0 success, 1 input/output, database, journal or free-space
// failure, 3 data that does not verify, 4 a needed chunk is nowhere on the machine, 6 stopped on
// request, 5 the fetch of missing chunks failed, 7 a folder with content stands where a release
// file goes (kept: it may hold the player's data; an empty one is removed and the file built).
#pragma once

#include <atomic>
#include <cstdint>

struct manifest;
struct chunk_store;

enum : int {
  engine_ok = 0,
  engine_io_failed = 1,
  engine_bad_data = 3,
  engine_chunk_missing = 4,
  engine_fetch_failed = 5,
  engine_cancelled = 6,
  engine_folder_in_way = 7,
};

// stage is "scan" (manifest files), "build" (bytes written of all to build), "commit" (files), or
// "held PATH" when another program holds the file PATH (below the install folder) that a move or
// delete needs: the engine waits for it for a while (done and total 0).
typedef void (*progress_fn)(const char* stage, uint64_t done, uint64_t total, void* context);

// Hands one verified chunk (its manifest index and raw bytes) to the build, from any thread;
// false: the build wants no more (it failed or was stopped).
typedef bool (*chunk_deliver_fn)(uint32_t index, const uint8_t* raw, void* target);
// Fetches the listed manifest chunks, handing each to deliver(index, raw, target) as it arrives.
// 0 when every chunk came, 6 when stopped on request, any other value when the fetch failed.
typedef int (*chunk_fetch_fn)(const uint32_t* wanted, uint64_t count, chunk_deliver_fn deliver, void* target,
                              void* context);

struct engine_opts {
  const char* channel;         // selects the overlay files that apply; may be null
  const char* manifest_path;   // copied to .zrq/current.manifest after a commit; may be null
  progress_fn progress;        // may be null
  void* progress_context;
  const std::atomic<int32_t>* cancel;   // non-zero at a check point stops the engine with 6; may be null
  char** folder_in_way;        // with 7: receives the folder's path below the install folder (malloc'd); may be null
  chunk_fetch_fn fetch;        // chunks neither the files nor the store hold; null: they are missing (4)
  void* fetch_context;
};

struct install_plan {
  uint32_t* fetch;             // manifest chunk indexes to download, in order of first need
  uint64_t fetch_count;
  uint64_t fetch_bytes;        // compressed
  uint64_t fetch_raw_bytes;
  uint64_t rebuild_files;
  uint64_t rebuild_bytes;
  uint64_t current_bytes;
  uint64_t reuse_bytes;        // distinct needed chunks an existing file holds
  uint64_t cached_bytes;       // distinct needed chunks the store holds
  uint64_t obsolete_files;     // installed files the release no longer lists
  bool release_changes;        // the folder's recorded release is another one
};

// Whether engine_update has anything to do: files to build, files to delete, or the installed
// release to record.
inline bool plan_has_work(const install_plan* plan) {
  return plan->rebuild_files > 0 || plan->obsolete_files > 0 || plan->release_changes;
}

// Forecast: which files must be rebuilt and where each needed chunk will come from. 0, 1 (work
// folder, database or journal recovery) or 6. The plan is valid (empty) on failure too.
int engine_plan(const char* root, const manifest* m, const engine_opts* opts, chunk_store* store,
                install_plan* plan);
// Scan, build (with the fetch of what is missing, written straight into the new files), free-space
// check, journaled commit, obsolete-file removal. 0, 1, 3, 4, 5, 6 or 7. A build that does not end
// keeps its unfinished ".zrqnew" files: the next one keeps every chunk already in place.
// Only one engine may work in a folder at a time: the caller holds the folder's lock.
int engine_update(const char* root, const manifest* m, chunk_store* store, const engine_opts* opts);
void plan_free(install_plan* plan);

// Test hook: the free-space query of engine_update (free_space of the kit in the product).
extern uint64_t (*engine_free_space)(const char* folder);
