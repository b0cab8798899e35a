// Helpers shared by the release-data tests: manifests built in memory, pseudo-random bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release/manifest.h"

typedef std::vector<uint8_t> bytes;

// Deterministic pseudo-random bytes (SplitMix64 stream from seed).
bytes random_bytes_of(size_t n, uint64_t seed);

// A small manifest that uses every field: 2 bundles, 3 chunks, files in modes 0, 1 and 2 (one
// listing a chunk twice), launch block, block list and ignore list. Free with manifest_free.
void fixture_manifest(manifest* m);

// Appends a file entry (strings copied); chunks may be empty.
void fixture_add_file(manifest* m, const char* path, uint8_t mode, const char* overlay,
                      const std::vector<uint32_t>& chunks);

// manifest_write's output for m.
bytes manifest_file_bytes(const manifest* m);

// The decompressed payload of a manifest file, and a manifest file around any payload (correct
// sizes and hash unless the caller edits them afterwards).
bytes payload_of(const bytes& file);
bytes wrap_payload(const bytes& payload, uint16_t format = 1, uint16_t chunking = 1);

void write_bytes_file(const std::string& path, const bytes& content);
