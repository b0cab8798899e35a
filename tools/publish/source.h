// The files of a source folder that go into a release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/report.h"

struct source_file {
  std::string rel;      // '/'-separated, relative to the source folder
  uint64_t size;
  uint64_t mtime_ns;
};

// Lists every regular file below dir that no ignore pattern covers, sorted by path (byte order).
// Folders are not entries of their own: an empty folder is not published. Refused, each with its
// path in the report: symbolic links (to files or folders) and junctions, other special files,
// folders that cannot be listed, files that cannot be opened for reading, unsafe names (names.h),
// paths that differ only in letter case.
// 0 ok, 1 refused.
int source_scan(const char* dir, const std::vector<std::string>& ignore, std::vector<source_file>* out,
                publish_report* r);

// dir joined with a relative path.
std::string source_path(const char* dir, const std::string& rel);

// Platform: the entries of one folder, links never followed ("." and ".." left out).
enum folder_entry_kind { entry_file, entry_folder, entry_link, entry_other };
struct folder_entry {
  std::string name;         // UTF-8
  folder_entry_kind kind;
  bool name_ok;             // false when the platform's name has no exact UTF-8 form
};
// False when the folder cannot be listed (err says why).
bool list_folder(const char* folder, std::vector<folder_entry>* out, std::string* err);
