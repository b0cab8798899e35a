// BLAKE3 wrappers: whole files, blocks and chunk ids.
#include "release/hash.h"

#include <vector>

#include "kit/file.h"

void hasher_init(file_hasher* h) { blake3_hasher_init(&h->state); }

void hasher_update(file_hasher* h, const void* bytes, size_t len) { blake3_hasher_update(&h->state, bytes, len); }

void hasher_final(file_hasher* h, uint8_t out32[32]) { blake3_hasher_finalize(&h->state, out32, 32); }

// The hasher lives on the stack, so concurrent calls, such as those from chunk_file's two threads,
// share no state. A 16-byte BLAKE3 output is the prefix of the 32-byte one.
void short_hash(const void* bytes, size_t len, uint8_t out16[16]) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes, len);
  blake3_hasher_finalize(&h, out16, 16);
}

void hash32_bytes(const void* bytes, size_t len, uint8_t out32[32]) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes, len);
  blake3_hasher_finalize(&h, out32, 32);
}

bool hash_file(const char* path, uint8_t out32[32], uint64_t* size_out) {
  file_handle* f = open_read(path);
  if (!f) return false;
  file_hasher h;
  hasher_init(&h);
  // The buffer is on the heap and sized 1 MiB. It is released on every return path.
  std::vector<uint8_t> block(1 << 20);
  uint64_t n, total = 0;
  while ((n = file_read(f, block.data(), block.size())) > 0) {
    hasher_update(&h, block.data(), n);
    total += n;
  }
  uint64_t size = 0;
  // A read returning 0 ends the loop both at the end of the file and on an error. Comparing with
  // file_size reports a short read as false. For example, an error after 3 of 10 MiB gives total 3
  // MiB and false.
  bool whole = file_size(f, &size) && size == total;
  file_close(f);
  // The hash is finalized even on failure, so out32 always holds the hash of the bytes actually
  // read.
  hasher_final(&h, out32);
  if (size_out) *size_out = total;
  return whole;
}
