/*
 * Handles the temporary folder behind an all-or-nothing output. stage_create makes it beside the
 * output folder, callers write files at stage_path, stage_commit moves them into the output, and
 * stage_discard removes what remains. The other calls rely on dir and out, which stage_create
 * sets.
 */
#include "publish/stage.h"

#include <sodium.h>

#include <cstdlib>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"

int stage_create(stage* s, const char* out, publish_report* r) {
  s->out = out;
  while (s->out.size() > 1 && (s->out.back() == '/' || s->out.back() == '\\')) s->out.pop_back();
  char* parent = path_parent(s->out.c_str());
  std::string base = *parent ? parent : ".";
  free(parent);
  uint8_t tag[8];
  char hex[17];
  // Eight random bytes give 16 hex digits, which keeps separate runs from sharing a folder.
  randombytes_buf(tag, sizeof tag);
  hex_encode(tag, sizeof tag, hex);
  s->dir = base + "/.kaldro-publish-" + hex;
  if (!make_dirs(s->dir.c_str())) {
    report_add(r, "%s: cannot create the temporary folder", s->dir.c_str());
    s->dir.clear();
    return 1;
  }
  return 0;
}

std::string stage_path(const stage* s, const std::string& rel) {
  return s->dir + "/" + rel;
}

int stage_commit(stage* s, const std::vector<stage_item>& items, publish_report* r) {
  // Every target is checked before the first move, so a refusal leaves the output untouched.
  for (const stage_item& it : items) {
    std::string target = s->out + "/" + it.rel;
    if (!it.replace && file_exists(target.c_str())) {
      report_add(r, "%s: already exists; not replaced", target.c_str());
      return 1;
    }
  }
  std::vector<std::string> added;
  for (const stage_item& it : items) {
    std::string target = s->out + "/" + it.rel;
    char* folder = path_parent(target.c_str());
    // Only targets that did not exist before are recorded for removal on failure.
    bool had = file_exists(target.c_str());
    bool ok = make_dirs(folder) && file_move(stage_path(s, it.rel).c_str(), target.c_str());
    free(folder);
    if (!ok) {
      report_add(r, "%s: cannot move into place: %s", target.c_str(), win32_error_text());
      for (const std::string& a : added) file_remove(a.c_str());
      return 1;
    }
    if (!had) added.push_back(target);
  }
  return 0;
}

void stage_discard(stage* s) {
  if (!s->dir.empty()) remove_tree(s->dir.c_str());
  s->dir.clear();
}
