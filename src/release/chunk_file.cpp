// Streaming chunker: one sequential read of the file feeds both the cut search and the
// whole-file hash.
#include <cstdlib>
#include <cstring>

#include "kit/file.h"
#include "kit/mem.h"
#include "release/hash.h"

namespace {

constexpr uint64_t window_size = 64ull << 20;
// Allocated with one maximum chunk of slack beyond the read space; reads never fill it.
constexpr uint64_t window_alloc = window_size + chunk_max_size;

}  // namespace

bool chunk_file(const char* path, chunk_sink sink, void* context, uint8_t* hash_out, uint64_t* size_out) {
  file_handle* f = open_read(path);
  if (!f) return false;
  uint8_t* window = (uint8_t*)must_alloc(window_alloc);
  file_hasher hasher;
  hasher_init(&hasher);
  uint64_t filled = 0, pos = 0, base = 0, total = 0;
  bool at_end = false;
  for (;;) {
    // Refill while fewer than a maximum chunk remain: find_cut then always sees either
    // chunk_max_size bytes or the true end, so the cuts do not depend on how reads split the file.
    if (!at_end && filled - pos < chunk_max_size) {
      memmove(window, window + pos, filled - pos);
      base += pos;
      filled -= pos;
      pos = 0;
      while (filled < window_size) {
        uint64_t got = file_read(f, window + filled, window_size - filled);
        if (got == 0) {
          // End of file, or a read error that ends the stream here.
          at_end = true;
          break;
        }
        hasher_update(&hasher, window + filled, got);
        filled += got;
        total += got;
      }
    }
    if (pos == filled) break;
    uint32_t len = find_cut(window + pos, filled - pos, at_end);
    if (len == 0) continue;
    uint8_t id[16];
    short_hash(window + pos, len, id);
    sink(base + pos, window + pos, len, id, context);
    pos += len;
  }
  free(window);
  file_close(f);
  if (hash_out) hasher_final(&hasher, hash_out);
  if (size_out) *size_out = total;
  return true;
}
