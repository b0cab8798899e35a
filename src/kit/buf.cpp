/*
 * Grows a byte buffer and appends raw bytes or little-endian integers to it. Every append goes
 * through buf_reserve, which ends the process with die instead of returning a failure, so callers
 * never check for one.
 */
#include "kit/buf.h"

#include <cstdlib>
#include <cstring>

#include "kit/log.h"
#include "kit/mem.h"

void buf_reserve(byte_buf* b, uint64_t n) {
  // Rejects a request where len + n would wrap past 64 bits.
  if (n > UINT64_MAX - b->len) die("out of memory (%zu bytes)", SIZE_MAX);
  uint64_t needed = b->len + n;
  if (needed <= b->cap) return;
  uint64_t cap = b->cap ? b->cap : 256;
  while (cap < needed) {
    // Also bounding by SIZE_MAX keeps the doubled capacity passable to realloc where size_t is 32
    // bits. For example, cap 512 with len 300 and n 1000 goes 1024, then 2048.
    if (cap > UINT64_MAX / 2 || cap > SIZE_MAX / 2) die("out of memory (%zu bytes)", SIZE_MAX);
    cap *= 2;
  }
  b->data = static_cast<uint8_t*>(must_realloc(b->data, static_cast<size_t>(cap)));
  b->cap = cap;
}

void buf_append(byte_buf* b, const void* bytes, uint64_t n) {
  if (n == 0) return;
  buf_reserve(b, n);
  memcpy(b->data + b->len, bytes, static_cast<size_t>(n));
  b->len += n;
}

void buf_push(byte_buf* b, uint8_t byte) { buf_append(b, &byte, 1); }

void buf_put_u32(byte_buf* b, uint32_t value) {
  uint8_t le[4];
  // Byte i takes bits 8i to 8i+7, so 0x11223344 is appended as 44 33 22 11.
  for (int i = 0; i < 4; i++) le[i] = static_cast<uint8_t>(value >> (8 * i));
  buf_append(b, le, 4);
}

void buf_put_u64(byte_buf* b, uint64_t value) {
  uint8_t le[8];
  for (int i = 0; i < 8; i++) le[i] = static_cast<uint8_t>(value >> (8 * i));
  buf_append(b, le, 8);
}

void buf_free(byte_buf* b) {
  free(b->data);
  *b = byte_buf{};
}
