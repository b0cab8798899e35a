// The end of every commit and recovery: files the launcher installed that the release no longer
// lists are deleted (files it found or seeded never are), the installed manifest is kept, and the
// journal goes last, so that an interruption anywhere before leads to this step again.
#include <cstdlib>

#include "engine/crash_hook.h"
#include "engine/phases.h"
#include "kit/buf.h"
#include "kit/file.h"
#include "kit/log.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/manifest.h"

namespace {

struct obsolete_walk {
  const name_map* wanted;
  string_list obsolete;
};

// Windows names files without regard to ASCII case or separator: "Data/a.pak" and "data\a.pak"
// are one file.
char* fold_case(const char* path) {
  char* folded = must_strdup(path);
  for (char* p = folded; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    if (*p == '\\') *p = '/';
  }
  return folded;
}

bool wanted_but_for_case(const name_map* wanted_folded, const char* path) {
  char* folded = fold_case(path);
  bool found = name_map_get(wanted_folded, folded, nullptr);
  free(folded);
  return found;
}

void collect_obsolete(const char* path, uint64_t size, uint64_t mtime_ns, const uint8_t* blake3,
                      const char* release, bool installed, void* context) {
  obsolete_walk* walk = static_cast<obsolete_walk*>(context);
  if (installed && !name_map_get(walk->wanted, path, nullptr)) string_list_push(&walk->obsolete, path);
}

void keep_current_manifest(engine_ctx* ctx) {
  const char* source = ctx->opts->manifest_path;
  byte_buf bytes{};
  if (!source || !read_whole_file(source, &bytes)) return;
  char* target = path_join(ctx->work_dir, "current.manifest");
  write_file_atomic(target, bytes.data, bytes.len);
  free(target);
  buf_free(&bytes);
}

}  // namespace

void remove_obsolete(engine_ctx* ctx) {
  const manifest* m = ctx->manifest;
  name_map wanted, wanted_folded;
  name_map_init(&wanted);
  name_map_init(&wanted_folded);
  for (uint32_t j = 0; j < m->file_count; j++) {
    if (!file_applies(ctx, &m->files[j])) continue;
    name_map_put(&wanted, m->files[j].path, 1);
    char* folded = fold_case(m->files[j].path);
    name_map_put(&wanted_folded, folded, 1);
    free(folded);
  }
  obsolete_walk walk{&wanted, {}};
  each_file(ctx->db, collect_obsolete, &walk);
  if (walk.obsolete.count > 0) {
    state_db_begin(ctx->db);
    for (uint64_t k = 0; k < walk.obsolete.count; k++) {
      const char* path = walk.obsolete.items[k];
      if (!path_is_safe(path)) {
        // A row no commit of ours could have written: forget it, touch nothing.
        log_msg("obsolete path %s ignored: not inside the install folder", path);
      } else if (wanted_but_for_case(&wanted_folded, path)) {
        // On Windows this is the release's own file under its old spelling.
        log_msg("obsolete path %s kept: a release file differs only in case", path);
      } else {
        log_msg("remove obsolete %s", path);
        char* full = path_join(ctx->root, path);
        file_remove(full);
        free(full);
      }
      del_file(ctx->db, path);
      crash_point("obsolete", k + 1);
    }
    state_db_commit(ctx->db);
  }
  name_map_free(&wanted);
  name_map_free(&wanted_folded);
  string_list_free(&walk.obsolete);
  keep_current_manifest(ctx);
  crash_point("journal_delete", 0);
  file_remove(ctx->journal_path);
}
