// The work context of one engine entry and the records its phases hand to one another.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/state_db.h"
#include "kit/file.h"
#include "release/manifest.h"

struct file_handle;

// The largest chunk the chunker produces; the build moves every chunk through a buffer this big.
constexpr uint32_t chunk_buf_size = 262144;

struct engine_ctx {
  const char* root;
  const struct manifest* manifest;
  chunk_store* store;           // may be null
  state_db* db;                 // owned
  const engine_opts* opts;      // never null inside the engine
  char* work_dir;               // root/.zrq
  char* journal_path;           // work_dir/commit.journal
  char* src_path;               // database path of the file the build reads chunks from
  file_handle* src_file;        // open read handle of src_path
  uint8_t* chunk_buf;           // chunk_buf_size bytes
  // The release the launcher last installed here (work_dir/current.manifest), read on first use:
  // it tells the launcher's files from the player's when the database cannot (after a repair).
  int installed_state;          // 0 not read yet, 1 read into installed, 2 none or unreadable
  struct manifest installed;
};

// A chunk list in file order; grows by doubling from 256 entries unless reserved.
struct chunk_list {
  chunk_loc* items;
  uint32_t count;
  uint32_t cap;
};

// One file the scan found must be rebuilt; the build fills its chunk list, the commit records it.
struct rebuild_item {
  const manifest_file* file;
  char* path;       // root/file path
  char* tmp_path;   // path + ".zrqnew"
  chunk_list chunks;
};

// The scan's result: one slot per manifest file, count used.
struct rebuild_list {
  rebuild_item* items;
  uint32_t count;
  uint64_t bytes;   // sum of the manifest sizes
};

// 0, or 1 after logging; on failure the context holds nothing.
int engine_open(engine_ctx* ctx, const char* root, const struct manifest* m, chunk_store* store,
                const engine_opts* opts);
void engine_close(engine_ctx* ctx);

// Room for n entries: the build knows each file's chunk count, and a release of 100,000 small
// files would otherwise hold 256 entries (8 KiB) per file until the commit.
void chunk_list_reserve(chunk_list* l, uint32_t n);
void chunk_list_push(chunk_list* l, uint64_t offset, uint32_t len, const uint8_t* id);
void chunk_list_free(chunk_list* l);
// chunk_sink whose context is a chunk_list: records (offset, len, id), ignores the bytes.
void collect_chunks(uint64_t offset, const uint8_t* bytes, uint32_t len, const uint8_t* id, void* context);

void rebuild_list_free(rebuild_list* l);

// Whether the engine looks at a manifest entry at all: overlay entries only for their channel.
bool file_applies(const engine_ctx* ctx, const manifest_file* f);
// Paths read back from the journal or the database must be ones a manifest could name (inside the
// install folder, outside the work folder) before the engine touches the file they name.
inline bool path_is_safe(const char* path) { return manifest_path_safe(path, strlen(path)); }

// A folder where the release file at path (below the root; full is root/path) goes: an empty one is
// removed (true), one with content is kept and reported through the options (false, result 7).
bool clear_folder_in_way(const engine_ctx* ctx, const char* path, const char* full);

// Hashes the file into hash, size, mtime and its chunk list. False when it cannot be read or it
// changed while it was read (its time or size moved): then nothing it yielded may be recorded.
bool digest_file(const char* full, chunk_list* chunks, uint8_t* hash, uint64_t* size, uint64_t* mtime);

// The entry of m for path that applies to this install (an overlay only for its channel), or null.
const manifest_file* applicable_entry(const engine_ctx* ctx, const struct manifest* m, const char* path);
// The release last installed here, or null when none is known.
const struct manifest* installed_release(engine_ctx* ctx);
// Whether a file without a database row is the launcher's own: the installed release lists it as
// one of its files (seed files are the player's once written).
bool installed_release_owns(engine_ctx* ctx, const char* path);

void report_progress(const engine_ctx* ctx, const char* stage, uint64_t done, uint64_t total);
// The patience of the engine's moves and deletes of the file at path (below the install folder):
// while it waits for another program to let go, the log names the file once and the progress
// callback gets the "held" stage. held must outlive the calls that use the result.
struct held_file {
  const engine_ctx* ctx;
  const char* path;
};
file_patience held_patience(held_file* held);
bool cancel_seen(const engine_ctx* ctx);
