// Local chunk store: append-only bundles of compressed chunks plus the "ZRQI" index.
#pragma once

#include <cstdint>

#include "kit/file.h"
#include "kit/maps.h"
#include "release/manifest.h"

struct store_entry {
  uint8_t chunk_id[16];
  uint8_t bundle_id[16];
  uint64_t offset;
  uint32_t comp;
  uint32_t raw;
};

struct chunk_store {
  char* folder;
  char* bundles_dir;
  char* manifests_dir;
  char* index_path;
  store_entry* entries;
  uint64_t entry_count, entry_cap;
  id_map map;                     // chunk id -> entry index (the last record of a repeated id)
  // read side
  file_handle* read_file;
  uint8_t read_bundle[16];
  bool read_valid;
  uint8_t* read_buf;
  uint64_t read_cap;
  // append side
  file_handle* append_file;
  uint8_t append_bundle[16];
  uint64_t append_offset;
  // Index records of appended chunks not yet in the index file: they are written only once the
  // bytes they point at are on the disk (store_sync).
  byte_buf pending_records;
};

// 0 ready, 1 folders or index cannot be created or read, 2 index corrupt. On failure s holds
// nothing (store_close on it is harmless).
int store_open(chunk_store* s, const char* folder);
bool store_find(const chunk_store* s, const uint8_t* id, store_entry* out);
// 0 stored or already present, 1 failure. After a failed write the append bundle is closed, so
// the next call starts a new bundle and no record points at bytes that are not there.
int store_add(chunk_store* s, const manifest_chunk* c, const uint8_t* comp_bytes, uint32_t comp, uint32_t raw);
// out has room for out_cap bytes. 0 verified, 1 cannot open or read (also a record reaching past
// its bundle's end), 3 corrupt (twice; at once for a raw length above out_cap).
int store_read(chunk_store* s, const store_entry* e, uint8_t* out, uint64_t out_cap);
// Puts the appended bytes on the disk, then appends their index records. Runs by itself every
// few MiB of appends, so an interrupted download keeps what it fetched.
void store_sync(chunk_store* s);
// store_sync, then ends the append bundle: the next store_add starts a new one.
void store_flush(chunk_store* s);
void store_close(chunk_store* s);
