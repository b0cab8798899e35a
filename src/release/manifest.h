// Release manifest: the "ZRQM" file format, its reader and its writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/buf.h"
#include "kit/maps.h"

// Bounds-checked little-endian reading cursor over bytes it does not own. Failure is sticky.
struct byte_reader {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
  bool failed;
};

uint8_t read_u8(byte_reader* r);
uint16_t read_u16(byte_reader* r);
uint32_t read_u32(byte_reader* r);
uint64_t read_u64(byte_reader* r);
bool read_bytes(byte_reader* r, void* dest, uint64_t n);   // on failure dest gets n zero bytes
char* read_str(byte_reader* r);                          // u16 count + bytes; never null; free()

enum : uint8_t {
  file_mode_release = 0,
  file_mode_seed = 1,
  file_mode_overlay = 2,
};

struct launch_info {
  char* cwd;
  char* exe;
  char* exe_7acc;
  char* args;
  string_list block_while_running;
};

struct manifest_bundle {
  uint8_t id[16];
  uint64_t size;
};

struct manifest_chunk {
  uint8_t id[16];
  uint32_t raw;
  uint32_t comp;
  uint32_t bundle;   // index into manifest::bundles
  uint64_t offset;   // of the compressed bytes in the bundle
};

struct manifest_file {
  char* path;
  uint8_t mode;
  char* overlay;     // only for file_mode_overlay, else null
  uint64_t size;
  uint8_t blake3[32];
  uint32_t nchunks;
  uint32_t* chunks;  // indexes into manifest::chunks
};

struct manifest {
  char* release;
  char* project;
  uint32_t build;
  char* marker;
  uint64_t created;
  launch_info launch;
  manifest_bundle* bundles;
  uint32_t bundle_count, bundle_cap;
  manifest_chunk* chunks;
  uint32_t chunk_count, chunk_cap;
  manifest_file* files;
  uint32_t file_count, file_cap;
  string_list ignore;
  id_map chunk_map;    // chunk id -> chunk index
  id_map bundle_map;   // bundle id -> bundle index
  name_map file_map;   // path -> file index (the last entry of a repeated path)
};

// 0 success, 1 cannot read, 2 not a valid manifest, 3 payload hash mismatch.
// On failure m holds nothing that needs freeing. Besides the format's own rules, a chunk whose
// bundle index is not below the bundle count or whose raw length exceeds chunk_max_size, and a
// file path that manifest_path_safe refuses, make the payload malformed (2).
int manifest_read(const char* path, manifest* m);
// The same from bytes already in memory (the file's exact content).
int manifest_parse(const uint8_t* bytes, uint64_t len, manifest* m);
void manifest_free(manifest* m);
bool manifest_find_file(const manifest* m, const char* path, uint32_t* index);

// True for a file path that a manifest may name: relative, '/' or '\\' separated, every segment
// a plain name (not empty, ".", "..", ending in '.' or ' ', a Windows device name), no ':' or
// control byte, and not inside the work folder ".zrq" (any case, or its 8.3 alias "ZRQ~n").
// The reader refuses a manifest holding any other path.
bool manifest_path_safe(const char* path, size_t len);
// A release name that names one file in the manifests folder: not empty, not "." or "..",
// and without "/", "\" or ":".
bool release_name_plain(const char* name);

// Appends the manifest file (header + zstd frame of the payload) for m to out. Only the fields
// the format stores are used; the maps need not be filled. level: zstd compression level.
// False, with nothing appended, when m does not fit the format: a string over 65535 bytes, more
// than 65535 entries in block_while_running or ignore.
bool manifest_write(const manifest* m, int level, byte_buf* out);
