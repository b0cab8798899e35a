// Bounds-checked little-endian cursor. Failure is sticky so a parser can read a whole structure
// and test the flag once.
#include <cstring>

#include "kit/mem.h"
#include "release/manifest.h"

namespace {

// True when n more bytes can be read; sets the flag otherwise.
bool reader_take(byte_reader* r, uint64_t n) {
  if (r->failed || n > r->size - r->pos) {
    r->failed = true;
    return false;
  }
  return true;
}

uint64_t read_le(byte_reader* r, int width) {
  if (!reader_take(r, width)) return 0;
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | r->data[r->pos + i];
  r->pos += width;
  return v;
}

}  // namespace

uint8_t read_u8(byte_reader* r) { return (uint8_t)read_le(r, 1); }
uint16_t read_u16(byte_reader* r) { return (uint16_t)read_le(r, 2); }
uint32_t read_u32(byte_reader* r) { return (uint32_t)read_le(r, 4); }
uint64_t read_u64(byte_reader* r) { return read_le(r, 8); }

bool read_bytes(byte_reader* r, void* dest, uint64_t n) {
  if (!reader_take(r, n)) {
    memset(dest, 0, n);
    return false;
  }
  memcpy(dest, r->data + r->pos, n);
  r->pos += n;
  return true;
}

char* read_str(byte_reader* r) {
  uint16_t count = read_u16(r);
  if (!reader_take(r, count)) return (char*)must_zalloc(1);
  char* s = (char*)must_alloc((size_t)count + 1);
  memcpy(s, r->data + r->pos, count);
  s[count] = 0;
  r->pos += count;
  return s;
}
