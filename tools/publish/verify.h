// Checks of what players will receive: a published tree, or an install folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/report.h"

struct verify_summary {
  uint64_t files;
  uint64_t bytes;       // raw bytes of the checked files
  uint64_t chunks;
  uint64_t bundles;
  std::string release;
};

// Checks a published tree: channels/<name>.json and its signature (skipped when release is given:
// then that release is checked), the release's manifest and signature, every chunk of the
// manifest (inside its bundle, decompresses to its raw length, hashes to its id) and every file
// (its chunks add up to its size and hash to its blake3). 0 sound; 1 not (every fault reported).
int verify_tree(const uint8_t pub[32], const char* tree, const char* name, const char* release, bool quiet,
                verify_summary* s, publish_report* r);

// Checks an install folder against a signed manifest (its ".sig" beside it) the way the engine
// judges files: release files (and overlay files of the given channel) must match in size and
// content, seed files need only exist, overlay files of other channels are not looked at.
// differences: one line per file that differs ("missing: PATH", "differs: PATH (...)").
// 0 the folder matches; 1 it differs or the manifest does not verify (reported).
int verify_install(const uint8_t pub[32], const char* manifest_path, const char* install, const char* channel, bool quiet,
                   verify_summary* s, std::vector<std::string>* differences, publish_report* r);
