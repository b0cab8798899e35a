// The build: every file to rebuild is written as "<name>.zrqnew" beside the old one, chunk by
// chunk, from an existing file that holds the chunk (checked by its id) or else from the store
// (checked there), and the finished file is checked against the manifest hash. Nothing in the
// install folder is replaced here, so an old file can still serve chunks to its own new version.
#include <cstdlib>
#include <cstring>

#include "engine/crash_hook.h"
#include "engine/phases.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/workers.h"
#include "release/hash.h"
#include "release/manifest.h"
#include "release/store.h"

namespace {

struct build_stats {
  uint64_t total;        // bytes of all files to build
  uint64_t done;         // bytes of finished files
  uint64_t from_files;
  uint64_t from_store;
  double t0;
};

// Makes src_file the open handle of the database path, reusing it for runs of chunks from one file.
void use_source(engine_ctx* ctx, char* path) {
  if (ctx->src_file && strcmp(ctx->src_path, path) == 0) {
    free(path);
    return;
  }
  file_close(ctx->src_file);
  free(ctx->src_path);
  ctx->src_path = path;
  char* full = path_join(ctx->root, path);
  ctx->src_file = open_read(full);
  free(full);
}

// Copies the chunk from the existing file the database names, if that file still holds it.
bool read_from_file(engine_ctx* ctx, const manifest_chunk* c) {
  char* path = nullptr;
  uint64_t offset = 0;
  uint32_t len = 0;
  if (!find_chunk(ctx->db, c->id, &path, &offset, &len)) return false;
  if (len != c->raw || !path_is_safe(path)) {
    free(path);
    return false;
  }
  use_source(ctx, path);
  if (!ctx->src_file || !file_read_at(ctx->src_file, offset, ctx->chunk_buf, len)) return false;
  uint8_t id[16];
  short_hash(ctx->chunk_buf, len, id);
  return id_equal(id, c->id);
}

// Puts the chunk's bytes into chunk_buf. 0, or the result that fails the item.
int load_chunk(engine_ctx* ctx, const manifest_chunk* c, build_stats* stats) {
  char hex[33];
  if (c->raw > chunk_buf_size) {
    // The chunker never cuts chunks this long; the manifest cannot be right.
    hex_encode(c->id, 16, hex);
    log_msg("chunk %s too large (%u bytes)", hex, c->raw);
    return engine_bad_data;
  }
  if (read_from_file(ctx, c)) {
    stats->from_files += c->raw;
    return 0;
  }
  store_entry e;
  if (ctx->store && store_find(ctx->store, c->id, &e)) {
    int rc = store_read(ctx->store, &e, ctx->chunk_buf, chunk_buf_size);
    if (rc != 0) return rc;
    stats->from_store += e.raw;
    return 0;
  }
  hex_encode(c->id, 16, hex);
  log_msg("chunk %s not in store", hex);
  return engine_chunk_missing;
}

// Writes one item's ".zrqnew" file. On failure it is closed and deleted.
int build_item(engine_ctx* ctx, rebuild_item* item, build_stats* stats) {
  const manifest* m = ctx->manifest;
  const manifest_file* f = item->file;
  file_handle* out = create_write(item->tmp_path);
  if (!out) {
    log_msg("cannot create %s (%s)", item->tmp_path, win32_error_text());
    return engine_io_failed;
  }
  file_hasher hasher;
  hasher_init(&hasher);
  uint64_t offset = 0;
  int rc = 0;
  chunk_list_reserve(&item->chunks, f->nchunks);
  for (uint32_t i = 0; i < f->nchunks && rc == 0; i++) {
    const manifest_chunk* c = &m->chunks[f->chunks[i]];
    rc = load_chunk(ctx, c, stats);
    if (rc != 0) break;
    if (!file_write(out, ctx->chunk_buf, c->raw)) {
      rc = engine_io_failed;
      break;
    }
    hasher_update(&hasher, ctx->chunk_buf, c->raw);
    chunk_list_push(&item->chunks, offset, c->raw, c->id);
    offset += c->raw;
    if (i % 64 == 63) {
      report_progress(ctx, "build", stats->done + offset, stats->total);
      if (cancel_seen(ctx)) rc = engine_cancelled;
    }
  }
  if (rc == 0 && !file_flush(out)) rc = engine_io_failed;
  file_close(out);
  if (rc == 0) {
    uint8_t hash[32];
    hasher_final(&hasher, hash);
    if (offset != f->size || memcmp(hash, f->blake3, 32) != 0) {
      log_msg("rebuilt %s does not match manifest hash", f->path);
      rc = engine_bad_data;
    }
  }
  if (rc != 0) file_remove(item->tmp_path);
  return rc;
}

}  // namespace

int build_files(engine_ctx* ctx, rebuild_list* list) {
  build_stats stats{};
  stats.total = list->bytes;
  stats.t0 = now_seconds();
  uint32_t n = list->count;
  for (uint32_t j = 0; j < n; j++) {
    rebuild_item* item = &list->items[j];
    int rc = build_item(ctx, item, &stats);
    if (rc != 0) {
      if (rc != engine_cancelled) log_msg("build failed for %s", item->file->path);
      for (uint32_t k = 0; k < j; k++) file_remove(list->items[k].tmp_path);
      return rc;
    }
    stats.done += item->file->size;
    report_progress(ctx, "build", stats.done, stats.total);
    uint32_t built = j + 1;
    if (item->file->size > 67108863 || built == n || built % 2000 == 0) {
      log_msg("built %zu/%zu  %.2f/%.2f GiB  %.0f MB/s", static_cast<size_t>(built), static_cast<size_t>(n),
              stats.done / 1073741824.0, stats.total / 1073741824.0,
              stats.done / 1048576.0 / (now_seconds() - stats.t0 + 1e-9));
    }
    crash_point("build", built);
  }
  log_msg("reused %.1f MiB from existing files, %.1f MiB from the store", stats.from_files / 1048576.0,
          stats.from_store / 1048576.0);
  file_close(ctx->src_file);
  ctx->src_file = nullptr;
  free(ctx->src_path);
  ctx->src_path = nullptr;
  return 0;
}
