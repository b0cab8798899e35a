// Completion of an interrupted commit. The journal names a release and the files its commit
// replaces. A leftover ".zrqnew" is moved into place only when it is that release's file (size and
// BLAKE3 from the release's manifest in the work folder); any other piece, say one a crashed
// build left half written under a journal that outlived its commit, is deleted and the file in
// place stays. Every named file is then hashed and recorded from what is really on disk, so
// running the recovery again after another interruption is harmless.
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

// The manifest of the release the journal names: the one being installed, the installed one, or
// the copy the worker keeps in the manifests folder. Null when none is on this machine.
struct journal_release {
  const char* name;
  const manifest* m;
  manifest loaded;
  bool have_loaded;
};

void find_release(engine_ctx* ctx, journal_release* r) {
  if (strcmp(r->name, ctx->manifest->release) == 0) {
    r->m = ctx->manifest;
    return;
  }
  const manifest* installed = installed_release(ctx);
  if (installed && strcmp(r->name, installed->release) == 0) {
    r->m = installed;
    return;
  }
  if (!release_name_plain(r->name)) return;
  char* path = must_printf("%s/manifests/%s.manifest", ctx->work_dir, r->name);
  if (file_exists(path) && manifest_read(path, &r->loaded) == 0) {
    r->have_loaded = true;
    if (strcmp(r->loaded.release, r->name) == 0) r->m = &r->loaded;
  }
  free(path);
}

void free_release(journal_release* r) {
  if (r->have_loaded) manifest_free(&r->loaded);
}

struct digest {
  chunk_list chunks;
  uint8_t hash[32];
  uint64_t size;
  uint64_t mtime;
};

// Whether the file holds exactly the release entry's bytes; its digest stays in d.
bool holds(const char* full, const manifest_file* f, digest* d) {
  uint64_t size = 0;
  if (!f || !file_stat(full, &size, nullptr) || size != f->size) return false;
  return digest_file(full, &d->chunks, d->hash, &d->size, &d->mtime) && d->size == f->size &&
         memcmp(d->hash, f->blake3, 32) == 0;
}

// Moves the file's ".zrqnew" into place when it is the release's file, deletes it when it is not,
// and records the file. 0, 1 or 7.
int recover_file(engine_ctx* ctx, const journal_release* r, const char* path) {
  const manifest_file* f = r->m ? applicable_entry(ctx, r->m, path) : nullptr;
  char* full = path_join(ctx->root, path);
  char* tmp = must_printf("%s.zrqnew", full);
  int rc = 0;
  digest d{};
  bool from_release = false;
  held_file held = {ctx, path};
  file_patience patience = held_patience(&held);
  if (file_exists(tmp)) {
    if (!holds(tmp, f, &d)) {
      log_msg("%s.zrqnew is not the file of release %s: removed, the file in place stays", path, r->name);
      file_remove(tmp);
    } else if (is_folder(full) && !clear_folder_in_way(ctx, path, full)) {
      rc = engine_folder_in_way;
    } else if (!file_move_patiently(tmp, full, &patience)) {
      log_msg("rename %s failed (%s)", path, win32_error_text());
      rc = 1;
    } else {
      from_release = true;
    }
  }
  chunk_list_free(&d.chunks);
  d = digest{};
  if (rc == 0 && digest_file(full, &d.chunks, d.hash, &d.size, &d.mtime)) {
    // Whose file it is follows the release it came from: a seed file stays the player's.
    from_release = from_release || (f && d.size == f->size && memcmp(d.hash, f->blake3, 32) == 0);
    bool installed = false;
    if (from_release) {
      installed = f->mode != file_mode_seed;
    } else if (!get_file(ctx->db, path, nullptr, nullptr, nullptr, &installed)) {
      installed = installed_release_owns(ctx, path);
    }
    const char* release = r->m ? r->m->release : ctx->manifest->release;
    set_file(ctx->db, path, d.size, d.mtime, d.hash, release, installed, d.chunks.items, d.chunks.count);
  }
  chunk_list_free(&d.chunks);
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
  journal_release release{"", nullptr, {}, false};
  state_db_begin(ctx->db);
  char* cursor = reinterpret_cast<char*>(journal.data);
  uint64_t files = 0;
  int rc = 0;
  while (char* line = next_line(&cursor)) {
    const char* rest = nullptr;
    if (starts_with(line, "release ", &rest)) {
      free_release(&release);
      release = journal_release{rest, nullptr, {}, false};
      find_release(ctx, &release);
      if (!release.m) log_msg("journal release %s: its manifest is not on this machine", rest);
    } else if (starts_with(line, "file ", &rest)) {
      // A journal is a file anyone could have written: it must not lead outside the install folder.
      if (!path_is_safe(rest)) {
        log_msg("journal path %s ignored: not inside the install folder", rest);
        continue;
      }
      crash_point("recover", files++);
      rc = recover_file(ctx, &release, rest);
      if (rc != 0) break;
    }
  }
  free_release(&release);
  buf_free(&journal);
  if (rc != 0) {
    state_db_rollback(ctx->db);
    return rc;
  }
  state_db_commit(ctx->db);
  return remove_obsolete(ctx);
}
