/*
 * Sets up and tears down the context that all phases of one engine run share, and holds the small
 * helpers those phases call: chunk-list growth, rebuild-list cleanup, channel filtering of
 * manifest entries, progress and cancel checks, and the callback for files another program holds.
 * engine_open derives work_dir and journal_path from root, opens state.db and allocates the chunk
 * buffer. engine_close frees all of that and zeroes the context. The installed release is read
 * only when first asked for, and the result is kept in installed_state until close.
 */
#include "engine/context.h"

#include <cstdlib>
#include <cstring>

#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/hash.h"
#include "release/manifest.h"

int engine_open(engine_ctx* ctx, const char* root, const struct manifest* m, chunk_store* store,
                const engine_opts* opts) {
  *ctx = engine_ctx{};
  ctx->root = root;
  ctx->manifest = m;
  ctx->store = store;
  ctx->opts = opts;
  ctx->work_dir = path_join(root, ".zrq");
  ctx->journal_path = path_join(ctx->work_dir, "commit.journal");
  // On this failure and the next, engine_close runs on a partly filled context; the zeroing above
  // leaves every field not yet set null.
  if (!make_dirs(ctx->work_dir)) {
    log_msg("cannot create %s", ctx->work_dir);
    engine_close(ctx);
    return 1;
  }
  char* db_path = path_join(ctx->work_dir, "state.db");
  int rc = state_db_open(db_path, &ctx->db);
  free(db_path);
  if (rc != 0) {
    engine_close(ctx);
    return rc;
  }
  ctx->chunk_buf = static_cast<uint8_t*>(must_alloc(chunk_buf_size));
  return 0;
}

void engine_close(engine_ctx* ctx) {
  file_close(ctx->src_file);
  free(ctx->src_path);
  free(ctx->chunk_buf);
  free(ctx->work_dir);
  free(ctx->journal_path);
  state_db_close(ctx->db);
  // Only state 1 owns a parsed manifest; state 2 means no file or a failed read, so there is
  // nothing to free.
  if (ctx->installed_state == 1) manifest_free(&ctx->installed);
  *ctx = engine_ctx{};
}

void chunk_list_reserve(chunk_list* l, uint32_t n) {
  // Never shrinks: a list that already has room for n entries keeps its buffer.
  if (n <= l->cap) return;
  l->items = static_cast<chunk_loc*>(must_realloc(l->items, sizeof(chunk_loc) * n));
  l->cap = n;
}

void chunk_list_push(chunk_list* l, uint64_t offset, uint32_t len, const uint8_t* id) {
  if (l->count == l->cap) {
    // Without a reserve the capacity goes 256, 512, 1024 and so on, each step a realloc that may
    // move items.
    l->cap = l->cap ? l->cap * 2 : 256;
    l->items = static_cast<chunk_loc*>(must_realloc(l->items, sizeof(chunk_loc) * l->cap));
  }
  chunk_loc* c = &l->items[l->count++];
  c->offset = offset;
  c->len = len;
  memcpy(c->id, id, 16);
}

void chunk_list_free(chunk_list* l) {
  free(l->items);
  *l = chunk_list{};
}

void collect_chunks(uint64_t offset, const uint8_t* bytes, uint32_t len, const uint8_t* id, void* context) {
  chunk_list_push(static_cast<chunk_list*>(context), offset, len, id);
}

void rebuild_list_free(rebuild_list* l) {
  for (uint32_t i = 0; i < l->count; i++) {
    free(l->items[i].path);
    free(l->items[i].tmp_path);
    chunk_list_free(&l->items[i].chunks);
  }
  free(l->items);
  *l = rebuild_list{};
}

bool file_applies(const engine_ctx* ctx, const manifest_file* f) {
  // Seed and ordinary entries always apply; an overlay applies only when a channel is set and
  // equals its overlay name exactly.
  if (f->mode != file_mode_overlay) return true;
  const char* channel = ctx->opts->channel;
  return channel && f->overlay && strcmp(channel, f->overlay) == 0;
}

void report_progress(const engine_ctx* ctx, const char* stage, uint64_t done, uint64_t total) {
  if (ctx->opts->progress) ctx->opts->progress(stage, done, total, ctx->opts->progress_context);
}

namespace {

void report_held(void* context) {
  held_file* h = (held_file*)context;
  // file_patience_ms is in milliseconds, so 30000 is logged as 30 s.
  log_msg("%s is held by another program; waiting up to %u s for it", h->path, file_patience_ms.load() / 1000);
  char* stage = must_printf("held %s", h->path);
  report_progress(h->ctx, stage, 0, 0);
  free(stage);
}

}  // namespace

file_patience held_patience(held_file* held) { return {report_held, held}; }

bool cancel_seen(const engine_ctx* ctx) {
  // A relaxed load is enough: only the flag's value is checked, and no other data is read through
  // it.
  return ctx->opts->cancel && ctx->opts->cancel->load(std::memory_order_relaxed) != 0;
}

bool clear_folder_in_way(const engine_ctx* ctx, const char* path, const char* full) {
  if (!folder_has_entries(full)) {
    bool removed = remove_tree(full);
    log_msg("empty folder %s stood where a release file goes: %s", full, removed ? "removed" : "could not be removed");
    return removed;
  }
  log_msg("folder %s stands where a release file goes and holds files: kept, the file cannot be built", full);
  // Only the first blocked path is kept: later calls see the slot already filled and leave it.
  if (ctx->opts->folder_in_way && !*ctx->opts->folder_in_way) *ctx->opts->folder_in_way = must_strdup(path);
  return false;
}

bool digest_file(const char* full, chunk_list* chunks, uint8_t* hash, uint64_t* size, uint64_t* mtime) {
  // The time is read before the bytes: a write between the two would otherwise pair the old
  // hash with the new time, and the file would pass as current from then on.
  uint64_t size_before = 0, mtime_before = 0, size_after = 0, mtime_after = 0;
  if (!file_stat(full, &size_before, &mtime_before)) return false;
  if (!chunk_file(full, collect_chunks, chunks, hash, size)) return false;
  if (!file_stat(full, &size_after, &mtime_after)) return false;
  *mtime = mtime_before;
  // Size and time must be the same before and after, and the chunker's byte count must match the
  // stat size; the earlier time is returned.
  return size_after == size_before && mtime_after == mtime_before && *size == size_before;
}

const manifest_file* applicable_entry(const engine_ctx* ctx, const struct manifest* m, const char* path) {
  uint32_t index = 0;
  if (!manifest_find_file(m, path, &index)) return nullptr;
  if (file_applies(ctx, &m->files[index])) return &m->files[index];
  // The last entry of a path may be another channel's overlay: look for one that applies.
  for (uint32_t j = m->file_count; j-- > 0;) {
    if (strcmp(m->files[j].path, path) == 0 && file_applies(ctx, &m->files[j])) return &m->files[j];
  }
  return nullptr;
}

const struct manifest* installed_release(engine_ctx* ctx) {
  // State 2 also stands for a missing or unreadable file, so a failed read is not repeated on
  // every call.
  if (ctx->installed_state == 0) {
    char* path = path_join(ctx->work_dir, "current.manifest");
    bool present = file_exists(path);
    int rc = present ? manifest_read(path, &ctx->installed) : 1;
    if (present && rc != 0) log_msg("%s unreadable (%d): the launcher's own files are known only from the database", path, rc);
    free(path);
    ctx->installed_state = rc == 0 ? 1 : 2;
  }
  return ctx->installed_state == 1 ? &ctx->installed : nullptr;
}

bool installed_release_owns(engine_ctx* ctx, const char* path) {
  const struct manifest* m = installed_release(ctx);
  const manifest_file* f = m ? applicable_entry(ctx, m, path) : nullptr;
  // A seed entry returns false even when listed: its file counts as the player's.
  return f && f->mode != file_mode_seed;
}
