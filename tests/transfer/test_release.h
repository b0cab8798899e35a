// Releases built in memory for the downloader tests: real zstd frames with real chunk ids,
// laid out in bundle files with chosen gaps, and a manifest that views them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release/manifest.h"

struct test_release {
  std::vector<std::string> files;             // bytes of each bundle file
  std::vector<manifest_bundle> bundles;
  std::vector<manifest_chunk> chunks;
  manifest m = {};                            // views bundles and chunks; never manifest_free it
};

// Appends a chunk of raw_len pseudo-random bytes to bundle b (a new bundle when b is the bundle
// count), after gap_before filler bytes; returns its chunk index. Keeps m current.
uint32_t release_add_chunk(test_release* r, uint32_t b, uint32_t raw_len, uint64_t gap_before = 0);
// Raw bytes of chunk i as release_add_chunk made them.
std::string release_chunk_raw(const test_release& r, uint32_t i);
// "/<32 hex digits>.bundle" for bundle b.
std::string release_bundle_path(const test_release& r, uint32_t b);
// Writes every bundle file into the folder.
void release_write(const test_release& r, const std::string& folder);
