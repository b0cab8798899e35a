// All-or-nothing output: files are written into a temporary folder beside the output folder (on
// the same volume) and moved into the output folder only once all of them are complete.
#pragma once

#include <string>
#include <vector>

#include "publish/report.h"

struct stage_item {
  std::string rel;    // path below both the temporary and the output folder
  bool replace;       // an existing file in the output folder may be replaced
};

struct stage {
  std::string dir;    // the temporary folder ".kaldro-publish-<hex>" in the output's parent
  std::string out;    // the output folder
};

// 0 created, 1 failed (reported).
int stage_create(stage* s, const char* out, publish_report* r);
std::string stage_path(const stage* s, const std::string& rel);
// Moves the items in order. A target that exists and may not be replaced is refused before
// anything moves; on a failed move the files already moved that replaced nothing are removed
// again. 0 done, 1 refused or failed (reported). The temporary folder stays until discarded.
int stage_commit(stage* s, const std::vector<stage_item>& items, publish_report* r);
// Removes the temporary folder and everything in it.
void stage_discard(stage* s);
