// Packs compressed chunk frames into bundle files: "<32 hex>.bundle", the frames back to back
// with no header or padding, each bundle up to a size limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/file.h"
#include "release/manifest.h"

struct bundle_writer {
  std::string folder;                   // where the bundle files are created
  uint64_t limit;                       // a bundle is closed before a frame would take it past this
  file_handle* file;                    // the open bundle, or null
  std::vector<manifest_bundle> bundles; // every bundle started so far; the last one may be open
};

void bundle_writer_init(bundle_writer* w, const std::string& folder, uint64_t limit);
// Appends one frame. Out: the bundle's position in w->bundles and the frame's offset in it.
// False when the bundle cannot be created or written.
bool bundle_append(bundle_writer* w, const uint8_t* frame, uint32_t n, uint32_t* bundle, uint64_t* offset);
// Flushes and closes the open bundle. False when the data cannot be put on stable storage.
bool bundle_writer_finish(bundle_writer* w);
// Closes without flushing (the files are thrown away with their folder).
void bundle_writer_abandon(bundle_writer* w);

std::string bundle_file_name(const uint8_t id[16]);
