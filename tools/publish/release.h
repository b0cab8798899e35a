// Cutting a release: a source folder becomes a signed manifest and the bundles of its new chunks.
//
// Output below the output folder, servable by any static host as it is:
//   manifests/<release>.manifest, manifests/<release>.manifest.sig   (raw 64-byte Ed25519)
//   bundles/<32 hex>.bundle                                          (new bundles only)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "publish/keys.h"
#include "publish/report.h"

enum : uint64_t {
  release_default_bundle_size = 64ull << 20,
  release_min_bundle_size = 1ull << 20,
};
enum : int {
  release_default_level = 3,
  manifest_level = 19,
};

struct release_options {
  std::string source;        // folder whose files make the release
  std::string out;           // published tree
  std::string release_id;
  std::string base;          // previous release's manifest (its bundles already in out/bundles), or empty
  int level = release_default_level;               // zstd level of the chunks, 1..22
  uint64_t bundle_size = release_default_bundle_size;
  int threads = 0;                                 // compression threads; 0: one per processor
  bool force = false;                              // replace a manifest of the same release id
  bool quiet = false;                              // no progress line
  // Release fields; what is not given comes from the base release, else from the defaults
  // (project: the source folder's name, build: base + 1 or 1 and above the build that force
  // replaces, marker: the release id, created: now, cwd "Bin64", exe "Game.exe", block: the
  // executable names).
  std::optional<std::string> project, marker, cwd, exe, exe_7acc, args;
  std::optional<uint32_t> build;
  std::optional<uint64_t> created;
  std::optional<std::vector<std::string>> block;
  std::vector<std::string> seed;                               // globs: mode 1
  std::vector<std::pair<std::string, std::string>> overlay;    // (channel, glob): mode 2
  std::vector<std::string> ignore;                             // globs: left out, listed in the manifest
};

struct release_summary {
  uint64_t files;
  uint64_t bytes;            // raw bytes of all files
  uint64_t chunks;           // distinct chunks of the release
  uint64_t new_chunks;       // packed into the new bundles
  uint64_t new_raw;          // their raw bytes
  uint64_t new_comp;         // their compressed bytes (what the new bundles hold)
  uint64_t base_chunks;      // chunks kept where the base release put them
  uint64_t bundles;          // bundles the manifest names
  std::vector<std::string> new_bundles;   // file names of the bundles this run wrote
  std::string manifest_path;
};

// Release ids and channel names: 1-128 of [A-Za-z0-9._-], not starting with '.'.
bool publish_name_ok(const char* name);

// 0 published; 1 refused or failed (every reason in the report; nothing written to out).
int release_publish(const release_options* o, const publish_key* k, release_summary* s, publish_report* r);
