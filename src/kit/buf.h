// Growable byte buffer. All-zero is a valid empty buffer; capacity is 0 or 256 * 2^k.
#pragma once

#include <cstddef>
#include <cstdint>

struct byte_buf {
  uint8_t* data;
  uint64_t len;
  uint64_t cap;
};

void buf_reserve(byte_buf* b, uint64_t n);          // cap >= len + n afterwards
void buf_append(byte_buf* b, const void* bytes, uint64_t n);
void buf_push(byte_buf* b, uint8_t byte);
void buf_put_u32(byte_buf* b, uint32_t value);       // little-endian
void buf_put_u64(byte_buf* b, uint64_t value);       // little-endian
void buf_free(byte_buf* b);
