// engine_update: recover, scan again (cheap: the plan recorded every file it hashed), build with
// the download of what is missing, commit.
#include "engine/phases.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/workers.h"

namespace {

// Runs the steps in a fixed order. A journal left by an earlier run is recovered first, and a
// recovery failure returns its code before any scan. A failed scan skips planning but still
// reaches the free of the list.
int update_in(engine_ctx* ctx) {
  if (file_exists(ctx->journal_path)) {
    int recovered = journal_recover(ctx);
    if (recovered != 0) return recovered;
  }
  double t0 = now_seconds();
  rebuild_list list;
  uint64_t current_bytes = 0;
  int rc = scan_files(ctx, &list, &current_bytes);
  if (rc == 0) {
    log_msg("plan: %zu files to build (%.2f GiB), %.2f GiB already current, scan %.1fs",
            static_cast<size_t>(list.count), list.bytes / 1073741824.0, current_bytes / 1073741824.0,
            now_seconds() - t0);
    // With nothing to build, only obsolete files are removed. Otherwise commit runs only after the
    // build succeeded.
    if (list.count == 0) {
      rc = remove_obsolete(ctx);
    } else {
      rc = build_files(ctx, &list);
      if (rc == 0) rc = commit_files(ctx, &list);
    }
  }
  rebuild_list_free(&list);
  return rc;
}

}  // namespace

int engine_update(const char* root, const manifest* m, chunk_store* store, const engine_opts* opts) {
  // A null opts pointer is replaced by value-initialized defaults. engine_close runs whenever
  // engine_open succeeded, whatever update_in returned.
  const engine_opts no_opts{};
  engine_ctx ctx;
  int rc = engine_open(&ctx, root, m, store, opts ? opts : &no_opts);
  if (rc != 0) return rc;
  rc = update_in(&ctx);
  engine_close(&ctx);
  return rc;
}
