// Content hashing (BLAKE3) and content-defined chunking (gear hash, normalized chunking).
#pragma once

#include <cstddef>
#include <cstdint>

#include "blake3.h"

enum : uint32_t {
  chunk_min_size = 16384,
  chunk_normal_size = 65536,
  chunk_max_size = 262144,
};

// Incremental BLAKE3 of a whole file (unkeyed).
struct file_hasher {
  blake3_hasher state;
};

void hasher_init(file_hasher* h);
void hasher_update(file_hasher* h, const void* bytes, size_t len);
void hasher_final(file_hasher* h, uint8_t out32[32]);

// First 16 bytes of the BLAKE3 of a block: chunk ids and the manifest payload checksum.
void short_hash(const void* bytes, size_t len, uint8_t out16[16]);
// 32-byte BLAKE3 of a block.
void hash32_bytes(const void* bytes, size_t len, uint8_t out32[32]);

// BLAKE3 of a whole file, read sequentially. False when the file cannot be opened or read whole
// (size_out then holds the bytes read). size_out may be null.
bool hash_file(const char* path, uint8_t out32[32], uint64_t* size_out);

// The 256 gear values (computed at compile time).
const uint64_t* gear_table(void);

// Length of the next chunk of the n bytes at data, or 0 when more bytes are needed to decide.
// at_end says the bytes run to the end of the file.
uint32_t find_cut(const uint8_t* data, uint64_t n, bool at_end);

// Receives each chunk in file order; bytes are valid only during the call.
typedef void (*chunk_sink)(uint64_t offset, const uint8_t* bytes, uint32_t len, const uint8_t* id, void* context);

// Cuts a file into chunks and hashes it whole in one sequential pass. False only when the file
// cannot be opened (then nothing is called or written). hash_out and size_out may be null.
bool chunk_file(const char* path, chunk_sink sink, void* context, uint8_t* hash_out, uint64_t* size_out);
