/*
 * Builds the list of files a release is made from by walking the source folder recursively through
 * the platform's list_folder. Each entry is judged in a fixed order: ignore patterns, name
 * encoding, name safety, links, folders, kind, size, then opening. Every refusal is added to the
 * shared report and the walk goes on, so one run names every problem. The walk state carries the
 * folder, patterns, output and report so the recursion passes one pointer. After the walk the list
 * is sorted and checked for paths that clash by letter case.
 */
#include "publish/source.h"

#include <algorithm>

#include "kit/file.h"
#include "publish/glob.h"
#include "publish/names.h"

namespace {

struct walk {
  const char* dir;
  const std::vector<std::string>* ignore;
  std::vector<source_file>* out;
  publish_report* r;
};

// Patterns are matched against the whole relative path. Because the check runs before recursing, a
// pattern that matches a folder's path skips everything below it.
bool ignored(const walk* w, const std::string& rel) {
  for (const std::string& g : *w->ignore)
    if (glob_match_exact(g.c_str(), rel.c_str())) return true;
  return false;
}

void walk_folder(walk* w, const std::string& rel_folder) {
  std::vector<folder_entry> entries;
  std::string err;
  if (!list_folder(source_path(w->dir, rel_folder).c_str(), &entries, &err)) {
    report_add(w->r, "%s: cannot list folder: %s", rel_folder.empty() ? "." : rel_folder.c_str(), err.c_str());
    return;
  }
  for (const folder_entry& e : entries) {
    std::string rel = rel_folder.empty() ? e.name : rel_folder + "/" + e.name;
    // Ignored entries are dropped before any other check, so a bad name or a link under an ignored
    // path is never reported.
    if (ignored(w, rel)) continue;
    if (!e.name_ok) {
      report_add(w->r, "%s: name has no exact UTF-8 form", rel.c_str());
      continue;
    }
    std::string why = release_path_problem(rel.c_str());
    if (!why.empty()) {
      report_add(w->r, "%s: %s", rel.c_str(), why.c_str());
      continue;
    }
    if (e.kind == entry_link) {
      report_add(w->r, "%s: symbolic link; links are not published (copy the target in, or --ignore it)", rel.c_str());
      continue;
    }
    if (e.kind == entry_folder) {
      walk_folder(w, rel);
      continue;
    }
    if (e.kind != entry_file) {
      report_add(w->r, "%s: not a regular file", rel.c_str());
      continue;
    }
    source_file f{rel, 0, 0};
    std::string full = source_path(w->dir, rel);
    if (!file_stat(full.c_str(), &f.size, &f.mtime_ns)) {
      report_add(w->r, "%s: cannot read its size", rel.c_str());
      continue;
    }
    // Found here, every unreadable file is named at once rather than one per attempt.
    file_handle* h = open_read(full.c_str());
    if (!h) {
      report_add(w->r, "%s: cannot be read", rel.c_str());
      continue;
    }
    file_close(h);
    w->out->push_back(std::move(f));
  }
}

}  // namespace

std::string source_path(const char* dir, const std::string& rel) {
  std::string p(dir);
  // A separator is added only when dir lacks one: "src" and "src/" both give "src/a.txt", and an
  // empty dir gives the bare relative path.
  if (!p.empty() && p.back() != '/' && p.back() != '\\') p.push_back('/');
  return p + rel;
}

int source_scan(const char* dir, const std::vector<std::string>& ignore, std::vector<source_file>* out,
                publish_report* r) {
  out->clear();
  // The result counts only problems added by this scan, not ones already in the report.
  size_t before = r->problems.size();
  if (!is_folder(dir)) {
    report_add(r, "%s: not a folder", dir);
    return 1;
  }
  walk w{dir, &ignore, out, r};
  walk_folder(&w, "");
  // std::string's operator< compares bytes, so the order does not depend on locale or letter case.
  std::sort(out->begin(), out->end(), [](const source_file& a, const source_file& b) { return a.rel < b.rel; });
  // In sorted order, so the same tree always names the same file.
  case_index cases;
  for (const source_file& f : *out) {
    std::string clash = case_index_add(&cases, f.rel.c_str());
    if (!clash.empty()) report_add(r, "%s: differs from '%s' only in letter case (one file on Windows)", f.rel.c_str(), clash.c_str());
  }
  return r->problems.size() == before ? 0 : 1;
}
