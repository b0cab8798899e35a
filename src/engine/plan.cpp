// engine_plan: the scan plus a forecast of where every needed chunk will come from. A chunk that
// occurs several times is counted once; the store is asked first, the database second.
#include <cstdlib>

#include "engine/phases.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/manifest.h"
#include "release/store.h"

namespace {

// Whether the file the database names for a chunk is still as it was when its row was written.
bool source_unchanged(engine_ctx* ctx, const char* path) {
  // A path the install folder cannot hold, or one without a row, counts as changed, so its chunks
  // are not forecast as reuse; only size and time are compared and no byte is read.
  uint64_t row_size = 0, row_mtime = 0;
  if (!path_is_safe(path) || !get_file(ctx->db, path, &row_size, &row_mtime, nullptr, nullptr)) return false;
  char* full = path_join(ctx->root, path);
  uint64_t size = 0, mtime = 0;
  bool same = file_stat(full, &size, &mtime) && size == row_size && mtime == row_mtime;
  free(full);
  return same;
}

// Asks the database for one file holding the chunk and whether that file is unchanged; checked
// caches the verdict per path (1 unchanged, 0 changed), so a file holding 500 needed chunks is
// stat'ed once, not 500 times.
bool reusable(engine_ctx* ctx, name_map* checked, const uint8_t* id) {
  char* path = nullptr;
  uint64_t offset = 0;
  uint32_t len = 0;
  if (!find_chunk(ctx->db, id, &path, &offset, &len)) return false;
  uint32_t verdict = 0;
  if (!name_map_get(checked, path, &verdict)) {
    verdict = source_unchanged(ctx, path) ? 1 : 0;
    name_map_put(checked, path, verdict);
  }
  free(path);
  return verdict == 1;
}

// Forecasts the source of each distinct chunk the rebuilt files need: the store first, then an
// unchanged file on disk, else the fetch list, which keeps the order in which chunks are first met
// in the rebuild list.
void plan_chunks(engine_ctx* ctx, const rebuild_list* list, install_plan* plan) {
  const manifest* m = ctx->manifest;
  id_map seen;
  name_map checked;
  id_map_init(&seen);
  name_map_init(&checked);
  uint64_t fetch_cap = 0;
  for (uint32_t j = 0; j < list->count; j++) {
    const manifest_file* f = list->items[j].file;
    for (uint32_t i = 0; i < f->nchunks; i++) {
      uint32_t index = f->chunks[i];
      const manifest_chunk* c = &m->chunks[index];
      // seen makes a chunk shared by two files, or repeated in one, count once: its raw size is
      // added to a single total.
      if (id_map_get(&seen, c->id, nullptr)) continue;
      id_map_put(&seen, c->id, index);
      if (ctx->store && store_find(ctx->store, c->id, nullptr)) {
        plan->cached_bytes += c->raw;
      } else if (reusable(ctx, &checked, c->id)) {
        plan->reuse_bytes += c->raw;
      } else {
        if (plan->fetch_count == fetch_cap) {
          // Capacity grows 1024, 2048, 4096 and so on, so appending stays cheap for long lists.
          fetch_cap = fetch_cap ? fetch_cap * 2 : 1024;
          plan->fetch = static_cast<uint32_t*>(must_realloc(plan->fetch, sizeof(uint32_t) * fetch_cap));
        }
        plan->fetch[plan->fetch_count++] = index;
        plan->fetch_bytes += c->comp;
        plan->fetch_raw_bytes += c->raw;
      }
    }
  }
  id_map_free(&seen);
  name_map_free(&checked);
}

}  // namespace

void plan_free(install_plan* plan) {
  free(plan->fetch);
  *plan = install_plan{};
}

// The plan is zeroed before anything can fail, so every early return hands back an empty plan that
// plan_free accepts.
int engine_plan(const char* root, const manifest* m, const engine_opts* opts, chunk_store* store,
                install_plan* plan) {
  *plan = install_plan{};
  const engine_opts no_opts{};
  engine_ctx ctx;
  int rc = engine_open(&ctx, root, m, store, opts ? opts : &no_opts);
  if (rc != 0) return rc;
  // A pending journal is completed first, so the scan sees the folder as that commit leaves it.
  if (file_exists(ctx.journal_path)) rc = journal_recover(&ctx);
  if (rc != 0) {
    engine_close(&ctx);
    return rc;
  }
  rebuild_list list;
  uint64_t current_bytes = 0;
  rc = scan_files(&ctx, &list, &current_bytes);
  if (rc == 0) {
    plan->rebuild_files = list.count;
    plan->rebuild_bytes = list.bytes;
    plan->current_bytes = current_bytes;
    plan->obsolete_files = count_obsolete(&ctx);
    plan->release_changes = installed_release_changes(&ctx);
    plan_chunks(&ctx, &list, plan);
    log_msg("plan: %zu files (%.1f MiB) to rebuild; %zu chunks to fetch (%.1f MiB), reuse %.1f MiB, cached %.1f MiB",
            static_cast<size_t>(plan->rebuild_files), plan->rebuild_bytes / 1048576.0,
            static_cast<size_t>(plan->fetch_count), plan->fetch_bytes / 1048576.0, plan->reuse_bytes / 1048576.0,
            plan->cached_bytes / 1048576.0);
  }
  rebuild_list_free(&list);
  engine_close(&ctx);
  return rc;
}
