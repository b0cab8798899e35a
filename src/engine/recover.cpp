// Completion of an interrupted commit. Every file the journal names has its leftover ".zrqnew"
// moved into place and is then hashed and recorded from what is really on disk, so running the
// recovery again after another interruption is harmless.
#include <cstdlib>
#include <cstring>

#include "engine/crash_hook.h"
#include "engine/phases.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/hash.h"
#include "release/manifest.h"

namespace {

bool starts_with(const char* text, const char* prefix, const char** rest) {
  size_t n = strlen(prefix);
  if (strncmp(text, prefix, n) != 0) return false;
  *rest = text + n;
  return true;
}

// Moves the file's ".zrqnew" into place (when there is one) and records the file. 0, 1 or 7.
int recover_file(engine_ctx* ctx, const char* path) {
  const manifest* m = ctx->manifest;
  char* full = path_join(ctx->root, path);
  char* tmp = must_printf("%s.zrqnew", full);
  int rc = 0;
  bool pending = file_exists(tmp);
  if (pending && is_folder(full) && !clear_folder_in_way(ctx, path, full)) {
    rc = engine_folder_in_way;
  } else if (pending && !file_move(tmp, full)) {
    log_msg("rename %s failed (%s)", path, win32_error_text());
    rc = 1;
  }
  if (rc == 0) {
    uint32_t index = 0;
    bool seed = manifest_find_file(m, path, &index) && m->files[index].mode == file_mode_seed;
    chunk_list chunks{};
    uint8_t hash[32];
    uint64_t size = 0;
    if (chunk_file(full, collect_chunks, &chunks, hash, &size)) {
      uint64_t mtime = 0;
      if (!file_stat(full, nullptr, &mtime)) mtime = 0;
      set_file(ctx->db, path, size, mtime, hash, m->release, !seed, chunks.items, chunks.count);
    }
    chunk_list_free(&chunks);
  }
  free(tmp);
  free(full);
  return rc;
}

}  // namespace

int journal_recover(engine_ctx* ctx) {
  byte_buf journal{};
  if (!read_whole_file(ctx->journal_path, &journal)) return 1;
  if (journal.len < 6 || memcmp(journal.data, "ZRQJ1\n", 6) != 0) {
    log_msg("journal unreadable, removing");
    buf_free(&journal);
    file_remove(ctx->journal_path);
    return 0;
  }
  log_msg("unfinished commit found, completing it");
  state_db_begin(ctx->db);
  char* cursor = reinterpret_cast<char*>(journal.data);
  uint64_t files = 0;
  while (char* line = next_line(&cursor)) {
    const char* rest = nullptr;
    if (starts_with(line, "release ", &rest)) {
      if (strcmp(rest, ctx->manifest->release) != 0) {
        log_msg("journal release %s differs from manifest %s", rest, ctx->manifest->release);
      }
    } else if (starts_with(line, "file ", &rest)) {
      // A journal is a file anyone could have written: it must not lead outside the install folder.
      if (!path_is_safe(rest)) {
        log_msg("journal path %s ignored: not inside the install folder", rest);
        continue;
      }
      crash_point("recover", files++);
      int rc = recover_file(ctx, rest);
      if (rc != 0) {
        state_db_rollback(ctx->db);
        buf_free(&journal);
        return rc;
      }
    }
  }
  buf_free(&journal);
  state_db_commit(ctx->db);
  remove_obsolete(ctx);
  return 0;
}
