// engine_update: the work after the download. Scan again (cheap: the plan recorded every file it
// hashed), check the free space, build, commit.
#include "engine/phases.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/workers.h"

uint64_t (*engine_free_space)(const char* folder) = free_space;

namespace {

// Room for the new files beside the old ones until the commit, plus a margin.
constexpr uint64_t free_space_margin = 268435456;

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
    if (list.count == 0) {
      rc = remove_obsolete(ctx);
    } else {
      uint64_t available = engine_free_space(ctx->root);
      if (available < list.bytes + free_space_margin) {
        log_msg("not enough free space: need %.2f GiB, have %.2f GiB", list.bytes / 1073741824.0,
                available / 1073741824.0);
        rc = engine_io_failed;
      } else {
        rc = build_files(ctx, &list);
        if (rc == 0) rc = commit_files(ctx, &list);
      }
    }
  }
  rebuild_list_free(&list);
  return rc;
}

}  // namespace

int engine_update(const char* root, const manifest* m, chunk_store* store, const engine_opts* opts) {
  const engine_opts no_opts{};
  engine_ctx ctx;
  int rc = engine_open(&ctx, root, m, store, opts ? opts : &no_opts);
  if (rc != 0) return rc;
  rc = update_in(&ctx);
  engine_close(&ctx);
  return rc;
}
