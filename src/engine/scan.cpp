// The scan: which manifest files are current and which must be rebuilt. An unchanged file costs
// one status query and one database lookup; only files whose size or time differ from their row
// are read, once, yielding both their hash and their chunk list.
#include <cstdlib>
#include <cstring>

#include "engine/phases.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/hash.h"
#include "release/manifest.h"

namespace {

enum class verdict { current, rebuild, skip, blocked };

// Hashes the file, records what it holds and tells whether it equals the manifest entry. A file
// that changed while it was read is rebuilt and not recorded.
verdict hash_and_record(engine_ctx* ctx, const manifest_file* f, const char* full, bool installed) {
  chunk_list chunks{};
  uint8_t hash[32];
  uint64_t size = 0, mtime = 0;
  if (!digest_file(full, &chunks, hash, &size, &mtime)) {
    chunk_list_free(&chunks);
    return verdict::rebuild;
  }
  set_file(ctx->db, f->path, size, mtime, hash, ctx->manifest->release, installed, chunks.items, chunks.count);
  chunk_list_free(&chunks);
  return size == f->size && memcmp(hash, f->blake3, 32) == 0 ? verdict::current : verdict::rebuild;
}

verdict check_file(engine_ctx* ctx, const name_map* last_entry, uint32_t j, const char* full) {
  const manifest_file* f = &ctx->manifest->files[j];
  if (!file_applies(ctx, f)) return verdict::skip;
  // A path listed twice would be built twice and moved twice: the last entry stands, as in the
  // manifest's own path lookup.
  uint32_t last = j;
  if (name_map_get(last_entry, f->path, &last) && last != j) return verdict::skip;
  if (f->mode == file_mode_seed && file_exists(full)) return verdict::skip;
  if (is_folder(full) && !clear_folder_in_way(ctx, f->path, full)) return verdict::blocked;
  uint64_t size = 0, mtime = 0;
  if (!file_stat(full, &size, &mtime)) {
    del_file(ctx->db, f->path);
    return verdict::rebuild;
  }
  if (size != f->size) return verdict::rebuild;
  uint64_t row_size = 0, row_mtime = 0;
  uint8_t row_hash[32];
  bool installed = false;
  bool have_row = get_file(ctx->db, f->path, &row_size, &row_mtime, row_hash, &installed);
  if (have_row && row_size == size && row_mtime == mtime) {
    return memcmp(row_hash, f->blake3, 32) == 0 ? verdict::current : verdict::rebuild;
  }
  // Without a row (a new database, a repair) the installed release tells whose file it is.
  if (!have_row) installed = installed_release_owns(ctx, f->path);
  return hash_and_record(ctx, f, full, installed);
}

void add_rebuild(rebuild_list* out, const manifest_file* f, char* full) {
  rebuild_item* item = &out->items[out->count];
  *item = rebuild_item{};
  item->file = f;
  item->path = full;
  item->tmp_path = must_printf("%s.zrqnew", full);
  if (out->count < 20) {
    log_msg("  needs rebuild: %s (%s)", f->path, file_exists(full) ? "changed on disk" : "missing");
  }
  out->count++;
  out->bytes += f->size;
}

// Path -> index of the last entry that applies; left empty when no path is listed twice.
void map_last_entries(const engine_ctx* ctx, name_map* last_entry) {
  name_map_init(last_entry);
  const manifest* m = ctx->manifest;
  if (m->file_map.count == m->file_count) return;
  for (uint32_t j = 0; j < m->file_count; j++) {
    if (file_applies(ctx, &m->files[j])) name_map_put(last_entry, m->files[j].path, j);
  }
}

}  // namespace

int scan_files(engine_ctx* ctx, rebuild_list* out, uint64_t* current_bytes) {
  const manifest* m = ctx->manifest;
  name_map last_entry;
  map_last_entries(ctx, &last_entry);
  *out = rebuild_list{};
  out->items = static_cast<rebuild_item*>(must_zalloc(sizeof(rebuild_item) * (m->file_count ? m->file_count : 1)));
  *current_bytes = 0;
  state_db_begin(ctx->db);
  int rc = 0;
  for (uint32_t j = 0; j < m->file_count; j++) {
    if (j % 256 == 0) {
      report_progress(ctx, "scan", j, m->file_count);
      if (cancel_seen(ctx)) {
        rc = engine_cancelled;
        break;
      }
    }
    const manifest_file* f = &m->files[j];
    char* full = path_join(ctx->root, f->path);
    switch (check_file(ctx, &last_entry, j, full)) {
      case verdict::current:
        *current_bytes += f->size;
        free(full);
        break;
      case verdict::rebuild:
        add_rebuild(out, f, full);
        break;
      case verdict::skip:
        free(full);
        break;
      case verdict::blocked:
        free(full);
        rc = engine_folder_in_way;
        break;
    }
    if (rc != 0) break;
  }
  name_map_free(&last_entry);
  state_db_commit(ctx->db);
  report_progress(ctx, "scan", m->file_count, m->file_count);
  return rc;
}
