// The manifest writer: the publisher's side of the format that manifest_read reads.
#include <cstdlib>
#include <cstring>
#include <zstd.h>

#include "kit/log.h"
#include "kit/mem.h"
#include "release/hash.h"
#include "release/manifest.h"

namespace {

// Low byte first: 0x1234 goes out as 0x34, then 0x12.
void put_u16(byte_buf* b, uint16_t v) {
  uint8_t le[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
  buf_append(b, le, 2);
}

// False when the string does not fit its 16-bit count.
bool put_str(byte_buf* b, const char* s) {
  // A null string goes out like an empty one: a zero count and no bytes.
  size_t n = s ? strlen(s) : 0;
  // Checked before anything is appended, so a string over 65535 bytes leaves the buffer as it was.
  if (n > 0xFFFF) return false;
  put_u16(b, (uint16_t)n);
  if (n) buf_append(b, s, n);
  return true;
}

bool put_string_list(byte_buf* b, const string_list* l) {
  if (l->count > 0xFFFF) return false;
  put_u16(b, (uint16_t)l->count);
  bool ok = true;
  // put_str runs before "&& ok", so every item is written even after one fails; ok still keeps the
  // failure.
  for (uint64_t i = 0; i < l->count; i++) ok = put_str(b, l->items[i]) && ok;
  return ok;
}

bool put_payload(byte_buf* b, const manifest* m) {
  // A field that does not fit spoils the payload; the caller discards it.
  bool ok = put_str(b, m->release) && put_str(b, m->project);
  buf_put_u32(b, m->build);
  ok = put_str(b, m->marker) && ok;
  buf_put_u64(b, m->created);
  ok = put_str(b, m->launch.cwd) && put_str(b, m->launch.exe) && put_str(b, m->launch.exe_7acc) &&
       put_str(b, m->launch.args) && put_string_list(b, &m->launch.block_while_running) && ok;
  buf_put_u32(b, m->bundle_count);
  for (uint32_t i = 0; i < m->bundle_count; i++) {
    buf_append(b, m->bundles[i].id, 16);
    buf_put_u64(b, m->bundles[i].size);
  }
  buf_put_u32(b, m->chunk_count);
  for (uint32_t i = 0; i < m->chunk_count; i++) {
    const manifest_chunk& c = m->chunks[i];
    buf_append(b, c.id, 16);
    buf_put_u32(b, c.raw);
    buf_put_u32(b, c.comp);
    buf_put_u32(b, c.bundle);
    buf_put_u64(b, c.offset);
  }
  buf_put_u32(b, m->file_count);
  // The loop ends at the first file whose path or overlay does not fit; the payload is discarded
  // then, so the rest need not be written.
  for (uint32_t i = 0; i < m->file_count && ok; i++) {
    const manifest_file& f = m->files[i];
    // Plain assignment is enough: the loop only runs while ok is true.
    ok = put_str(b, f.path);
    buf_push(b, f.mode);
    if (f.mode == file_mode_overlay) ok = put_str(b, f.overlay) && ok;
    buf_put_u64(b, f.size);
    buf_append(b, f.blake3, 32);
    buf_put_u32(b, f.nchunks);
    for (uint32_t k = 0; k < f.nchunks; k++) buf_put_u32(b, f.chunks[k]);
  }
  return put_string_list(b, &m->ignore) && ok;
}

}  // namespace

// Appends the 32-byte header (magic, two version fields, raw and compressed length, payload hash)
// and then the zstd frame to out; returns false, appending nothing, when a field does not fit.
bool manifest_write(const manifest* m, int level, byte_buf* out) {
  byte_buf payload = {};
  // The header keeps the raw length in 32 bits.
  if (!put_payload(&payload, m) || payload.len > 0xFFFFFFFFu) {
    buf_free(&payload);
    return false;
  }
  size_t bound = ZSTD_compressBound(payload.len);
  uint8_t* frame = (uint8_t*)must_alloc(bound);
  size_t comp = ZSTD_compress(frame, bound, payload.data, payload.len, level);
  // With a bound-sized buffer only exhausted memory makes zstd fail.
  if (ZSTD_isError(comp)) die("zstd compression failed: %s", ZSTD_getErrorName(comp));
  // The compressed length also has a 32-bit header field.
  bool fits = comp <= 0xFFFFFFFFu;
  if (fits) {
    uint8_t hash[16];
    // The hash covers the uncompressed payload, not the frame.
    short_hash(payload.data, payload.len, hash);
    buf_append(out, "ZRQM", 4);
    put_u16(out, 1);   // format
    put_u16(out, 1);   // chunking
    buf_put_u32(out, (uint32_t)payload.len);
    buf_put_u32(out, (uint32_t)comp);
    buf_append(out, hash, 16);
    buf_append(out, frame, comp);
  }
  free(frame);
  buf_free(&payload);
  return fits;
}
