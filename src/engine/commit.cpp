// The commit: the journal first (it exists only complete, through an atomic write), then every
// ".zrqnew" moved over its file and recorded, in one database transaction. Where the platform can
// flush a whole volume at once, the moves are flushed together before the rows are committed.
// Whatever interrupts this, the next engine run finds the journal and completes the commit
// (journal_recover).
#include <cstring>

#include "engine/crash_hook.h"
#include "engine/phases.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "release/manifest.h"

namespace {

void buf_put_text(byte_buf* b, const char* text) {
  buf_append(b, text, strlen(text));
}

}  // namespace

int journal_write(engine_ctx* ctx, const rebuild_list* list) {
  byte_buf text{};
  buf_put_text(&text, "ZRQJ1\nrelease ");
  buf_put_text(&text, ctx->manifest->release);
  buf_push(&text, '\n');
  for (uint32_t k = 0; k < list->count; k++) {
    buf_put_text(&text, "file ");
    buf_put_text(&text, list->items[k].file->path);
    buf_push(&text, '\n');
  }
  bool written = write_file_atomic(ctx->journal_path, text.data, text.len);
  buf_free(&text);
  return written ? 0 : 1;
}

int commit_files(engine_ctx* ctx, rebuild_list* list) {
  const manifest* m = ctx->manifest;
  uint32_t n = list->count;
  crash_point("journal", 0);
  if (journal_write(ctx, list) != 0) return engine_io_failed;
  state_db_begin(ctx->db);
  for (uint32_t k = 0; k < n; k++) {
    crash_point("move", k);
    rebuild_item* item = &list->items[k];
    const manifest_file* f = item->file;
    held_file held = {ctx, f->path};
    file_patience patience = held_patience(&held);
    if (!file_move_batched_patiently(item->tmp_path, item->path, &patience)) {
      log_msg("rename %s failed (%s); journal kept, rerun to complete", f->path, win32_error_text());
      state_db_commit(ctx->db);
      return engine_io_failed;
    }
    uint64_t size = 0, mtime = 0;
    if (!file_stat(item->path, &size, &mtime)) size = mtime = 0;
    set_file(ctx->db, f->path, size, mtime, f->blake3, m->release, f->mode != file_mode_seed, item->chunks.items,
             item->chunks.count);
    if (k % 64 == 63) report_progress(ctx, "commit", k + 1, n);
  }
  crash_point("move", n);
  // The moves reach the disk before the rows that describe them; until then the journal redoes them.
  if (volume_flush_available && !volume_flush(ctx->root)) {
    log_msg("cannot flush the moves to disk (%s); journal kept, rerun to complete", win32_error_text());
    state_db_commit(ctx->db);
    return engine_io_failed;
  }
  state_db_commit(ctx->db);
  crash_point("db_commit", 0);
  report_progress(ctx, "commit", n, n);
  if (remove_obsolete(ctx) != 0) return engine_io_failed;
  log_msg("commit done: %zu files, release %s", static_cast<size_t>(n), m->release);
  return 0;
}
