// The build: every file to rebuild is written as "<name>.zrqnew" beside the old one, each chunk
// straight into every place the release has for it, whether it comes from a file already on the
// machine (checked by its id), from the store, or from the server while it arrives. Nothing is
// written twice: a downloaded chunk never passes through the cache. A file is verified against its
// manifest hash as soon as its last place is written, by whichever thread wrote it.
//
// An interrupted build leaves its ".zrqnew" files: the next one keeps every place that already
// holds its chunk (checked by id) and fetches only the rest. Nothing in the install folder is
// replaced here, so an old file can still serve chunks to its own new version.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/crash_hook.h"
#include "engine/phases.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/workers.h"
#include "release/hash.h"
#include "release/manifest.h"
#include "release/store.h"

uint64_t (*engine_free_space)(const char* folder) = free_space;

namespace {

// Room for the new files beside the old ones until the commit, plus a margin.
constexpr uint64_t free_space_margin = 268435456;
constexpr int32_t prepare_threads = 4;

// One distinct chunk the new files need, and where it goes.
struct slot {
  uint32_t chunk;          // manifest index
  uint32_t first_place;    // its places in build_state::places
  uint32_t place_count;
};

struct place {
  uint32_t item;
  uint32_t slot;
  uint64_t offset;
};

// Where a chunk that is already on the machine is read from.
struct local_source {
  uint32_t slot;
  char* full;        // a file's full path, or null for the store
  uint64_t offset;
};

struct build_state {
  engine_ctx* ctx;
  rebuild_list* list;
  std::vector<slot> slots;
  std::vector<place> places;
  std::vector<uint32_t> item_first_place;   // item j's places are item_places[first .. first + nchunks)
  std::vector<uint32_t> item_places;
  id_map slot_of;                           // chunk id -> slot
  std::vector<uint8_t> place_done;          // written (by the prepare step, or the one writer of its slot)
  std::unique_ptr<std::atomic<uint32_t>[]> remaining;   // per item: places not yet written
  std::unique_ptr<std::atomic<uint8_t>[]> delivered;    // per slot: written by someone already
  std::vector<local_source> local;
  std::vector<uint32_t> refetch;            // chunks (manifest indexes) whose local source changed
  std::atomic<int32_t> failed{0};           // first failing result
  std::atomic<uint64_t> done_bytes{0};      // of verified files
  std::atomic<uint64_t> written_bytes{0};   // into places
  std::atomic<uint64_t> delivered_count{0};
  std::atomic<uint32_t> done_files{0};
  uint64_t placed_bytes = 0;                // found in place by the prepare step
  uint64_t from_files = 0, from_store = 0;
  bool fetching = false;
  double t0 = 0;
};

void fail(build_state* b, int rc) {
  int32_t none = 0;
  b->failed.compare_exchange_strong(none, rc);
}

// Slots, places and every item's chunk list, from the manifest alone.
int index_places(build_state* b) {
  const manifest* m = b->ctx->manifest;
  rebuild_list* list = b->list;
  id_map_init(&b->slot_of);
  std::vector<uint32_t> counts;
  b->item_first_place.resize(list->count);
  uint64_t total_places = 0;
  for (uint32_t j = 0; j < list->count; j++) {
    const manifest_file* f = list->items[j].file;
    b->item_first_place[j] = static_cast<uint32_t>(total_places);
    total_places += f->nchunks;
    for (uint32_t i = 0; i < f->nchunks; i++) {
      const manifest_chunk* c = &m->chunks[f->chunks[i]];
      if (c->raw > chunk_buf_size) {
        // The chunker never cuts chunks this long; the manifest cannot be right.
        char hex[33];
        hex_encode(c->id, 16, hex);
        log_msg("chunk %s too large (%u bytes)", hex, c->raw);
        return engine_bad_data;
      }
      uint32_t s = 0;
      if (!id_map_get(&b->slot_of, c->id, &s)) {
        s = static_cast<uint32_t>(b->slots.size());
        id_map_put(&b->slot_of, c->id, s);
        b->slots.push_back(slot{f->chunks[i], 0, 0});
        counts.push_back(0);
      }
      counts[s]++;
    }
  }
  if (total_places > UINT32_MAX) {
    log_msg("release too large to build: %llu chunk places", static_cast<unsigned long long>(total_places));
    return engine_bad_data;
  }
  uint32_t next = 0;
  for (size_t s = 0; s < b->slots.size(); s++) {
    b->slots[s].first_place = next;
    next += counts[s];
    counts[s] = 0;
  }
  b->places.resize(total_places);
  b->item_places.resize(total_places);
  b->place_done.assign(total_places, 0);
  for (uint32_t j = 0; j < list->count; j++) {
    rebuild_item* item = &list->items[j];
    const manifest_file* f = item->file;
    chunk_list_reserve(&item->chunks, f->nchunks);
    item->chunks.count = 0;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < f->nchunks; i++) {
      const manifest_chunk* c = &m->chunks[f->chunks[i]];
      uint32_t s = 0;
      id_map_get(&b->slot_of, c->id, &s);
      uint32_t p = b->slots[s].first_place + counts[s]++;
      b->places[p] = place{j, s, offset};
      b->item_places[b->item_first_place[j] + i] = p;
      chunk_list_push(&item->chunks, offset, c->raw, c->id);
      offset += c->raw;
    }
  }
  for (size_t s = 0; s < b->slots.size(); s++) b->slots[s].place_count = counts[s];
  return 0;
}

// Reads a chunk and checks it against its id.
bool read_chunk(file_handle* f, uint64_t offset, const manifest_chunk* c, uint8_t* buf) {
  if (!file_read_at(f, offset, buf, c->raw)) return false;
  uint8_t id[16];
  short_hash(buf, c->raw, id);
  return id_equal(id, c->id);
}

// Brings an unfinished ".zrqnew" of an earlier, interrupted build to its final length and marks the
// places it already filled; creates an empty file's at once.
void prepare_item(uint64_t j, int32_t worker, void* context) {
  build_state* b = static_cast<build_state*>(context);
  if (b->failed.load()) return;
  rebuild_item* item = &b->list->items[j];
  const manifest_file* f = item->file;
  uint64_t before = 0;
  bool existed = file_stat(item->tmp_path, &before, nullptr);
  if (!existed && f->size > 0) {
    // The first write creates it: a first install starts downloading without creating every file.
    b->remaining[j].store(f->nchunks);
    return;
  }
  file_handle* out = open_update(item->tmp_path);
  if (!out || !file_set_size(out, f->size)) {
    log_msg("cannot create %s (%s)", item->tmp_path, win32_error_text());
    file_close(out);
    fail(b, engine_io_failed);
    return;
  }
  file_close(out);
  uint32_t missing = f->nchunks;
  if (existed && before > 0) {
    file_handle* in = open_read(item->tmp_path);
    uint8_t* buf = static_cast<uint8_t*>(must_alloc(chunk_buf_size));
    const manifest* m = b->ctx->manifest;
    for (uint32_t i = 0; in && i < f->nchunks; i++) {
      uint32_t p = b->item_places[b->item_first_place[j] + i];
      uint64_t offset = b->places[p].offset;
      const manifest_chunk* c = &m->chunks[f->chunks[i]];
      if (offset + c->raw > before || !file_has_data_at(in, offset) || !read_chunk(in, offset, c, buf)) continue;
      b->place_done[p] = 1;
      missing--;
    }
    free(buf);
    file_close(in);
  }
  b->remaining[j].store(missing);
}

// Whether the item's file is its release file: whole-file BLAKE3 of what is on the disk. Where
// files are flushed one by one, this is where it happens, on the thread that finished the file.
void finish_item(build_state* b, uint32_t j) {
  rebuild_item* item = &b->list->items[j];
  const manifest_file* f = item->file;
  file_handle* in = open_read(item->tmp_path);
  uint8_t* buf = static_cast<uint8_t*>(must_alloc(chunk_buf_size));
  file_hasher hasher;
  hasher_init(&hasher);
  uint64_t size = 0;
  bool ok = in != nullptr;
  while (ok) {
    uint64_t got = file_read(in, buf, chunk_buf_size);
    if (got == 0) break;
    hasher_update(&hasher, buf, got);
    size += got;
  }
  file_close(in);
  free(buf);
  uint8_t hash[32];
  hasher_final(&hasher, hash);
  if (!ok || size != f->size || memcmp(hash, f->blake3, 32) != 0) {
    log_msg("rebuilt %s does not match manifest hash", f->path);
    file_remove(item->tmp_path);
    fail(b, ok ? engine_bad_data : engine_io_failed);
    return;
  }
  if (!volume_flush_available) {
    file_handle* out = open_update(item->tmp_path);
    bool flushed = out && file_flush(out);
    file_close(out);
    if (!flushed) {
      log_msg("cannot flush %s (%s)", item->tmp_path, win32_error_text());
      fail(b, engine_io_failed);
      return;
    }
  }
  uint64_t done = b->done_bytes.fetch_add(f->size) + f->size;
  uint32_t built = b->done_files.fetch_add(1) + 1;
  uint32_t n = b->list->count;
  if (f->size > 67108863 || built == n || built % 2000 == 0) {
    log_msg("built %zu/%zu  %.2f/%.2f GiB  %.0f MB/s", static_cast<size_t>(built), static_cast<size_t>(n),
            done / 1073741824.0, b->list->bytes / 1073741824.0, done / 1048576.0 / (now_seconds() - b->t0 + 1e-9));
  }
  crash_point("build", built);
}

// Writes one chunk into every place of its slot that still needs it, once per slot. The number of
// places written, or -1 after a failed write.
int64_t place_chunk(build_state* b, uint32_t s, const uint8_t* raw) {
  int64_t written_places = 0;
  const slot& sl = b->slots[s];
  const manifest_chunk* c = &b->ctx->manifest->chunks[sl.chunk];
  for (uint32_t p = sl.first_place; p < sl.first_place + sl.place_count; p++) {
    if (b->place_done[p]) continue;
    const place& at = b->places[p];
    rebuild_item* item = &b->list->items[at.item];
    file_handle* out = open_update(item->tmp_path);
    bool written = out && file_write_at(out, at.offset, raw, c->raw);
    file_close(out);
    if (!written) {
      log_msg("cannot write %s (%s)", item->tmp_path, win32_error_text());
      fail(b, engine_io_failed);
      return -1;
    }
    b->place_done[p] = 1;
    written_places++;
    b->written_bytes.fetch_add(c->raw);
    if (b->remaining[at.item].fetch_sub(1) == 1) finish_item(b, at.item);
  }
  return written_places;
}

// The engine's side of the downloader: a verified chunk from the server.
bool deliver_chunk(uint32_t index, const uint8_t* raw, void* target) {
  build_state* b = static_cast<build_state*>(target);
  if (b->failed.load()) return false;
  uint32_t s = 0;
  if (index >= b->ctx->manifest->chunk_count || !id_map_get(&b->slot_of, b->ctx->manifest->chunks[index].id, &s)) {
    return true;   // not one this build asked for
  }
  // A range fetched again after a bad chunk in it delivers its good chunks a second time.
  if (b->delivered[s].exchange(1) != 0) return true;
  bool ok = place_chunk(b, s, raw) >= 0 && !b->failed.load();
  crash_point("deliver", b->delivered_count.fetch_add(1) + 1);
  return ok;
}

// The chunks no place holds yet: those on the machine get a local source, the rest are fetched.
void find_sources(build_state* b, std::vector<uint32_t>* fetch) {
  engine_ctx* ctx = b->ctx;
  const manifest* m = ctx->manifest;
  for (uint32_t s = 0; s < b->slots.size(); s++) {
    const slot& sl = b->slots[s];
    const place* placed = nullptr;
    bool needed = false;
    for (uint32_t p = sl.first_place; p < sl.first_place + sl.place_count; p++) {
      if (b->place_done[p]) placed = &b->places[p];
      else needed = true;
    }
    if (!needed) {
      b->delivered[s].store(1);
      continue;
    }
    const manifest_chunk* c = &m->chunks[sl.chunk];
    char* path = nullptr;
    uint64_t offset = 0;
    uint32_t len = 0;
    if (placed) {
      // A place an interrupted build filled serves the others.
      b->local.push_back(local_source{s, must_strdup(b->list->items[placed->item].tmp_path), placed->offset});
    } else if (find_chunk(ctx->db, c->id, &path, &offset, &len) && len == c->raw && path_is_safe(path)) {
      b->local.push_back(local_source{s, path_join(ctx->root, path), offset});
    } else if (ctx->store && store_find(ctx->store, c->id, nullptr)) {
      b->local.push_back(local_source{s, nullptr, 0});
    } else {
      fetch->push_back(sl.chunk);
    }
    free(path);
  }
}

// Reads a chunk from its local source into the context's buffer: the file the source names, else
// the store. 0, 3 for a stored chunk that fails its check, or 4 when neither has it any more.
int read_local(build_state* b, const local_source& from, const manifest_chunk* c, file_handle** src, char** open_path,
               bool* from_store) {
  engine_ctx* ctx = b->ctx;
  *from_store = false;
  if (from.full) {
    if (!*open_path || strcmp(*open_path, from.full) != 0) {
      file_close(*src);
      free(*open_path);
      *open_path = must_strdup(from.full);
      *src = open_read(from.full);
    }
    if (*src && read_chunk(*src, from.offset, c, ctx->chunk_buf)) return 0;
  }
  // The file changed since it was recorded: the store may still have the chunk.
  store_entry e;
  if (!ctx->store || !store_find(ctx->store, c->id, &e)) return engine_chunk_missing;
  *from_store = true;
  int rc = store_read(ctx->store, &e, ctx->chunk_buf, chunk_buf_size);
  return rc == 0 ? 0 : engine_bad_data;
}

// Copies the chunks that are on the machine into their places, one source file after another.
void fill_from_local(build_state* b) {
  engine_ctx* ctx = b->ctx;
  const manifest* m = ctx->manifest;
  char* open_path = nullptr;
  file_handle* src = nullptr;
  for (size_t k = 0; k < b->local.size() && !b->failed.load(); k++) {
    const local_source& from = b->local[k];
    const manifest_chunk* c = &m->chunks[b->slots[from.slot].chunk];
    bool from_store = false;
    int rc = read_local(b, from, c, &src, &open_path, &from_store);
    if (rc == engine_chunk_missing) {
      b->refetch.push_back(b->slots[from.slot].chunk);   // the server has it
    } else if (rc != 0) {
      fail(b, rc);
    } else if (b->delivered[from.slot].exchange(1) == 0) {
      int64_t places = place_chunk(b, from.slot, ctx->chunk_buf);
      if (places > 0) (from_store ? b->from_store : b->from_files) += static_cast<uint64_t>(places) * c->raw;
    }
    if (k % 64 == 63) {
      if (!b->fetching) report_progress(ctx, "build", b->written_bytes.load(), b->list->bytes);
      if (cancel_seen(ctx)) fail(b, engine_cancelled);
    }
  }
  file_close(src);
  free(open_path);
}

// The two producers of one build run side by side: the local copy and the download.
struct producers {
  build_state* b;
  const std::vector<uint32_t>* fetch;
  int fetch_rc;
};

int fetch_chunks(build_state* b, const std::vector<uint32_t>& fetch) {
  const engine_opts* o = b->ctx->opts;
  return o->fetch(fetch.data(), fetch.size(), deliver_chunk, b, o->fetch_context);
}

void run_producer(uint64_t which, int32_t worker, void* context) {
  producers* p = static_cast<producers*>(context);
  if (which == 0) fill_from_local(p->b);
  else p->fetch_rc = fetch_chunks(p->b, *p->fetch);
}

int fetch_result(int rc) {
  if (rc == 0 || rc == engine_cancelled) return rc;
  return engine_fetch_failed;
}

// Places every chunk: the local ones and, at the same time, the fetched ones. 0, or the result
// that ends the build.
int place_all(build_state* b, const std::vector<uint32_t>& fetch) {
  if (!fetch.empty() && !b->ctx->opts->fetch) {
    char hex[33];
    hex_encode(b->ctx->manifest->chunks[fetch[0]].id, 16, hex);
    log_msg("chunk %s not in store", hex);
    return engine_chunk_missing;
  }
  b->fetching = !fetch.empty();
  producers p{b, &fetch, 0};
  if (!b->fetching) report_progress(b->ctx, "build", b->written_bytes.load(), b->list->bytes);
  if (b->fetching) run_workers(2, 2, run_producer, &p);
  else fill_from_local(b);
  int rc = fetch_result(p.fetch_rc);
  if (rc == 0 && !b->failed.load() && !b->refetch.empty()) {
    char hex[33];
    hex_encode(b->ctx->manifest->chunks[b->refetch[0]].id, 16, hex);
    if (!b->ctx->opts->fetch) {
      log_msg("chunk %s not in store", hex);
      return engine_chunk_missing;
    }
    log_msg("%zu chunks changed in their local files (chunk %s first): fetching them", b->refetch.size(), hex);
    b->fetching = true;
    rc = fetch_result(fetch_chunks(b, b->refetch));
  }
  return rc;
}

int build_in(build_state* b) {
  engine_ctx* ctx = b->ctx;
  rebuild_list* list = b->list;
  int rc = index_places(b);
  if (rc != 0) return rc;
  // The new files beside the old ones until the commit: what unfinished ones already hold is
  // taken already.
  uint64_t held = 0;
  for (uint32_t j = 0; j < list->count; j++) {
    uint64_t bytes = 0;
    uint64_t size = list->items[j].file->size;
    if (file_allocated_size(list->items[j].tmp_path, &bytes)) held += bytes < size ? bytes : size;
  }
  uint64_t need = list->bytes - held + free_space_margin, available = engine_free_space(ctx->root);
  if (available < need) {
    log_msg("not enough free space: need %.2f GiB, have %.2f GiB", need / 1073741824.0, available / 1073741824.0);
    return engine_io_failed;
  }
  b->remaining.reset(new std::atomic<uint32_t>[list->count]);
  b->delivered.reset(new std::atomic<uint8_t>[b->slots.size() ? b->slots.size() : 1]);
  for (size_t s = 0; s < b->slots.size(); s++) b->delivered[s].store(0);
  run_workers(list->count, prepare_threads, prepare_item, b);
  if (b->failed.load()) return b->failed.load();
  for (uint32_t p = 0; p < b->places.size(); p++) {
    if (b->place_done[p]) b->placed_bytes += ctx->manifest->chunks[b->slots[b->places[p].slot].chunk].raw;
  }
  if (b->placed_bytes > 0) {
    log_msg("resuming: %.1f MiB already in place in unfinished files", b->placed_bytes / 1048576.0);
  }
  // Files whose every place was already filled are verified now.
  for (uint32_t j = 0; j < list->count; j++) {
    if (b->remaining[j].load() == 0) finish_item(b, j);
  }
  std::vector<uint32_t> fetch;
  find_sources(b, &fetch);
  rc = place_all(b, fetch);
  if (b->failed.load()) return b->failed.load();
  if (rc != 0) return rc;
  if (cancel_seen(ctx)) return engine_cancelled;
  for (uint32_t j = 0; j < list->count; j++) {
    if (b->remaining[j].load() != 0) {
      log_msg("build failed for %s: a chunk never came", list->items[j].file->path);
      return engine_chunk_missing;
    }
  }
  // Every new file reaches the disk before the journal can name it.
  if (volume_flush_available && !volume_flush(ctx->root)) {
    log_msg("cannot flush the new files to disk (%s)", win32_error_text());
    return engine_io_failed;
  }
  return 0;
}

// The first file the failed build did not finish.
const char* unfinished_file(const build_state* b) {
  for (uint32_t j = 0; j < b->list->count; j++) {
    if (!b->remaining || b->remaining[j].load() != 0) return b->list->items[j].file->path;
  }
  return b->list->count ? b->list->items[0].file->path : "?";
}

}  // namespace

int build_files(engine_ctx* ctx, rebuild_list* list) {
  build_state b;
  b.ctx = ctx;
  b.list = list;
  b.t0 = now_seconds();
  int rc = build_in(&b);
  if (rc == 0) {
    report_progress(ctx, "build", list->bytes, list->bytes);
    log_msg("reused %.1f MiB from existing files, %.1f MiB from the store", b.from_files / 1048576.0,
            b.from_store / 1048576.0);
  } else if (rc == engine_cancelled || rc == engine_fetch_failed) {
    // What came is verified chunk by chunk: the next build keeps it.
    log_msg("build stopped (%d); the unfinished files are kept for the next pass", rc);
  } else {
    // The data or the disk failed: nothing half made stays behind to take room.
    log_msg("build failed for %s", unfinished_file(&b));
    for (uint32_t j = 0; j < list->count; j++) file_remove(list->items[j].tmp_path);
  }
  for (local_source& s : b.local) free(s.full);
  id_map_free(&b.slot_of);
  return rc;
}
