// The end of every commit and recovery: files the launcher installed that the release no longer
// lists are deleted (files it found or seeded never are), the installed manifest is kept, and the
// journal goes last, so that an interruption anywhere before leads to this step again.
//
// The launcher's files are those its database marks installed and, for files without a row (a
// repair deletes the database), those the installed release (current.manifest) lists. A file that
// cannot be deleted keeps a row marked installed, so the next pass tries again.
#include <cstdlib>
#include <cstring>

#include "engine/crash_hook.h"
#include "engine/phases.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/workers.h"
#include "release/manifest.h"

namespace {

struct obsolete_walk {
  const name_map* wanted;
  name_map with_row;        // every path the database holds
  string_list obsolete;     // installed, not wanted
  name_map without_row;     // those of obsolete that only the installed release names
};

void collect_rows(const char* path, uint64_t size, uint64_t mtime_ns, const uint8_t* blake3, const char* release,
                  bool installed, void* context) {
  obsolete_walk* walk = static_cast<obsolete_walk*>(context);
  name_map_put(&walk->with_row, path, 1);
  if (installed && !name_map_get(walk->wanted, path, nullptr)) string_list_push(&walk->obsolete, path);
}

// The paths of the release being installed, exactly and as the file system compares them.
void map_wanted(const engine_ctx* ctx, name_map* wanted, name_map* wanted_keys) {
  const manifest* m = ctx->manifest;
  name_map_init(wanted);
  if (wanted_keys) name_map_init(wanted_keys);
  for (uint32_t j = 0; j < m->file_count; j++) {
    if (!file_applies(ctx, &m->files[j])) continue;
    name_map_put(wanted, m->files[j].path, 1);
    if (!wanted_keys) continue;
    char* key = path_case_key(m->files[j].path);
    name_map_put(wanted_keys, key, 1);
    free(key);
  }
}

void collect_obsolete(engine_ctx* ctx, obsolete_walk* walk) {
  name_map_init(&walk->with_row);
  name_map_init(&walk->without_row);
  each_file(ctx->db, collect_rows, walk);
  const manifest* installed = installed_release(ctx);
  for (uint32_t j = 0; installed && j < installed->file_count; j++) {
    const char* path = installed->files[j].path;
    if (name_map_get(walk->wanted, path, nullptr) || name_map_get(&walk->with_row, path, nullptr)) continue;
    if (!installed_release_owns(ctx, path)) continue;
    name_map_put(&walk->with_row, path, 1);   // once, however often the release lists it
    string_list_push(&walk->obsolete, path);
    name_map_put(&walk->without_row, path, 1);
  }
}

void free_walk(obsolete_walk* walk) {
  name_map_free(&walk->with_row);
  string_list_free(&walk->obsolete);
  name_map_free(&walk->without_row);
}

bool known_as(const name_map* keys, const char* path) {
  char* key = path_case_key(path);
  bool found = name_map_get(keys, key, nullptr);
  free(key);
  return found;
}

// Deletes one obsolete file and its row; a file that stays keeps (or gets) a row marked installed.
void remove_one(engine_ctx* ctx, const name_map* wanted_keys, const char* path, bool has_row) {
  if (!path_is_safe(path)) {
    // A row no commit of ours could have written: forget it, touch nothing.
    log_msg("obsolete path %s ignored: not inside the install folder", path);
  } else if (known_as(wanted_keys, path)) {
    // The release's own file under another spelling that the file system takes for the same name.
    log_msg("obsolete path %s kept: a release file differs only in case", path);
  } else {
    log_msg("remove obsolete %s", path);
    char* full = path_join(ctx->root, path);
    held_file held = {ctx, path};
    file_patience patience = held_patience(&held);
    bool removed = file_remove_patiently(full, &patience);
    free(full);
    if (!removed) {
      log_msg("cannot remove obsolete %s (%s); tried again on the next pass", path, win32_error_text());
      if (!has_row) {
        const manifest* installed = installed_release(ctx);
        // Size and time 0: whatever is there is hashed anew if a later release lists the path.
        const uint8_t no_hash[32] = {};
        set_file(ctx->db, path, 0, 0, no_hash, installed ? installed->release : "", true, nullptr, 0);
      }
      return;
    }
  }
  del_file(ctx->db, path);
}

// current.manifest follows the release in force; rewritten only when it differs.
void keep_current_manifest(engine_ctx* ctx) {
  const char* source = ctx->opts->manifest_path;
  byte_buf bytes{}, kept{};
  if (!source || !read_whole_file(source, &bytes)) return;
  char* target = path_join(ctx->work_dir, "current.manifest");
  bool same = read_whole_file(target, &kept) && kept.len == bytes.len && memcmp(kept.data, bytes.data, bytes.len) == 0;
  if (!same) write_file_atomic(target, bytes.data, bytes.len);
  free(target);
  buf_free(&kept);
  buf_free(&bytes);
}

// The journal must go: a journal left behind would complete this commit again over whatever the
// next pass builds. A scanner or a backup tool may hold it for a moment.
int remove_journal(engine_ctx* ctx) {
  crash_point("journal_delete", 0);
  for (uint32_t attempt = 0;; attempt++) {
    if (file_remove(ctx->journal_path)) return 0;
    if (attempt == 4) break;
    sleep_ms(100 << attempt);
  }
  log_msg("journal %s cannot be removed (%s); no build starts until it is", ctx->journal_path, win32_error_text());
  return engine_io_failed;
}

}  // namespace

int remove_obsolete(engine_ctx* ctx) {
  name_map wanted, wanted_keys;
  map_wanted(ctx, &wanted, &wanted_keys);
  obsolete_walk walk{&wanted, {}, {}, {}};
  collect_obsolete(ctx, &walk);
  if (walk.obsolete.count > 0) {
    state_db_begin(ctx->db);
    for (uint64_t k = 0; k < walk.obsolete.count; k++) {
      const char* path = walk.obsolete.items[k];
      remove_one(ctx, &wanted_keys, path, !name_map_get(&walk.without_row, path, nullptr));
      crash_point("obsolete", k + 1);
    }
    state_db_commit(ctx->db);
  }
  name_map_free(&wanted);
  name_map_free(&wanted_keys);
  free_walk(&walk);
  keep_current_manifest(ctx);
  return remove_journal(ctx);
}

uint64_t count_obsolete(engine_ctx* ctx) {
  name_map wanted;
  map_wanted(ctx, &wanted, nullptr);
  obsolete_walk walk{&wanted, {}, {}, {}};
  collect_obsolete(ctx, &walk);
  uint64_t n = walk.obsolete.count;
  name_map_free(&wanted);
  free_walk(&walk);
  return n;
}

bool installed_release_changes(engine_ctx* ctx) {
  const manifest* installed = installed_release(ctx);
  const manifest* m = ctx->manifest;
  return !installed || strcmp(installed->release, m->release) != 0 || installed->build != m->build ||
         installed->created != m->created;
}
