// Verification and parsing of a release manifest file.
#include <cstdlib>
#include <cstring>
#include <zstd.h>

#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "release/hash.h"
#include "release/manifest.h"

namespace {

constexpr uint32_t header_size = 32;

// Appends one zeroed element, growing the array by doubling from first_cap. Arrays grow with
// what was really read, never with a count announced by the file.
template <typename T>
T* array_push(T** items, uint32_t* count, uint32_t* cap, uint32_t first_cap) {
  if (*count == *cap) {
    *cap = *cap ? *cap * 2 : first_cap;
    *items = (T*)must_realloc(*items, sizeof(T) * (size_t)*cap);
  }
  T* slot = &(*items)[(*count)++];
  memset(slot, 0, sizeof(T));
  return slot;
}

// Decompresses the frame into exactly raw bytes, or returns null. The output buffer grows with
// the bytes the frame really yields, not with the size the header announces, so a lying header
// costs no memory; a frame that states its content size must state raw. The decoder's own window
// stays within zstd's default limit (128 MiB), which every compression level respects.
uint8_t* unpack_frame(const uint8_t* src, size_t n, uint32_t raw) {
  unsigned long long declared = ZSTD_getFrameContentSize(src, n);
  if (declared == ZSTD_CONTENTSIZE_ERROR || (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != raw)) return nullptr;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) die("out of memory (zstd context)");
  uint64_t first = (uint64_t)n * 8 + (1u << 20);
  size_t cap = raw < first ? raw : (size_t)first;
  uint8_t* buf = (uint8_t*)must_alloc(cap);
  ZSTD_inBuffer in = {src, n, 0};
  ZSTD_outBuffer o = {buf, cap, 0};
  bool ok = false;
  for (;;) {
    if (o.pos == o.size && o.size < raw) {
      o.size = o.size * 2 < raw ? o.size * 2 : raw;
      buf = (uint8_t*)must_realloc(buf, o.size);
      o.dst = buf;
    }
    size_t in_before = in.pos, out_before = o.pos;
    size_t ret = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(ret)) break;
    if (ret == 0 && in.pos == in.size) {
      ok = o.pos == raw;
      break;
    }
    // Truncated frame, or more output than raw: neither side can move.
    if (in.pos == in_before && o.pos == out_before) break;
  }
  ZSTD_freeDCtx(dctx);
  if (!ok) {
    free(buf);
    return nullptr;
  }
  return buf;
}

// Checks the header and yields the verified payload (free() it). 0, 2 or 3 as manifest_read.
int manifest_unpack(const uint8_t* bytes, uint64_t len, uint8_t** payload, uint32_t* payload_len) {
  if (len < header_size || memcmp(bytes, "ZRQM", 4) != 0) return 2;
  byte_reader r = {bytes, len, 4, false};
  uint16_t format = read_u16(&r);
  uint16_t chunking = read_u16(&r);
  uint32_t raw = read_u32(&r);
  uint32_t comp = read_u32(&r);
  uint8_t hash[16];
  read_bytes(&r, hash, 16);
  if (format != 1) {
    log_msg("manifest format %u not supported", format);
    return 2;
  }
  if (chunking != 1) {
    log_msg("manifest chunking version %u not supported", chunking);
    return 2;
  }
  if (header_size + (uint64_t)comp != len) return 2;
  uint8_t* data = unpack_frame(bytes + header_size, comp, raw);
  if (!data) return 2;
  uint8_t actual[16];
  short_hash(data, raw, actual);
  if (memcmp(actual, hash, 16) != 0) {
    free(data);
    log_msg("manifest payload hash mismatch");
    return 3;
  }
  *payload = data;
  *payload_len = raw;
  return 0;
}

void read_string_list(byte_reader* r, string_list* list) {
  uint16_t n = read_u16(r);
  for (uint32_t i = 0; i < n && !r->failed; i++) {
    char* s = read_str(r);
    if (!r->failed) string_list_push(list, s);
    free(s);
  }
}

void read_bundles(byte_reader* r, manifest* m) {
  uint32_t n = read_u32(r);
  for (uint32_t i = 0; i < n && !r->failed; i++) {
    manifest_bundle b;
    read_bytes(r, b.id, 16);
    b.size = read_u64(r);
    // A repeated bundle id takes no index: the first one stands.
    if (r->failed || id_map_get(&m->bundle_map, b.id, nullptr)) continue;
    id_map_put(&m->bundle_map, b.id, m->bundle_count);
    *array_push(&m->bundles, &m->bundle_count, &m->bundle_cap, 256) = b;
  }
}

void read_chunks(byte_reader* r, manifest* m) {
  uint32_t n = read_u32(r);
  for (uint32_t i = 0; i < n && !r->failed; i++) {
    manifest_chunk c;
    read_bytes(r, c.id, 16);
    c.raw = read_u32(r);
    c.comp = read_u32(r);
    c.bundle = read_u32(r);
    c.offset = read_u64(r);
    if (r->failed) break;
    // Every chunk must address a bundle that exists and be one the chunker can produce.
    if (c.bundle >= m->bundle_count || c.raw > chunk_max_size) {
      r->failed = true;
      break;
    }
    // One probe: a put that adds no key met a repeated id (the manifest is refused then).
    uint64_t known = m->chunk_map.count;
    id_map_put(&m->chunk_map, c.id, m->chunk_count);
    if (m->chunk_map.count == known) {
      r->failed = true;
      break;
    }
    *array_push(&m->chunks, &m->chunk_count, &m->chunk_cap, 4096) = c;
  }
}

void read_files(byte_reader* r, manifest* m) {
  uint32_t n = read_u32(r);
  for (uint32_t i = 0; i < n && !r->failed; i++) {
    uint64_t path_at = r->pos;
    char* path = read_str(r);
    uint64_t path_len = r->failed ? 0 : r->pos - path_at - 2;
    uint8_t mode = read_u8(r);
    char* overlay = mode == file_mode_overlay ? read_str(r) : nullptr;
    manifest_file* f = array_push(&m->files, &m->file_count, &m->file_cap, 1024);
    f->path = path;
    f->mode = mode;
    f->overlay = overlay;
    if (r->failed || !manifest_path_safe(path, path_len)) {
      r->failed = true;
      break;
    }
    name_map_put(&m->file_map, path, m->file_count - 1);
    f->size = read_u64(r);
    read_bytes(r, f->blake3, 32);
    f->nchunks = read_u32(r);
    // Each index takes 4 bytes: a count the remaining payload cannot hold is false.
    if (r->failed || f->nchunks > (r->size - r->pos) / 4) {
      f->nchunks = 0;
      r->failed = true;
      break;
    }
    if (f->nchunks) f->chunks = (uint32_t*)must_alloc(sizeof(uint32_t) * (size_t)f->nchunks);
    for (uint32_t k = 0; k < f->nchunks; k++) {
      f->chunks[k] = read_u32(r);
      if (f->chunks[k] >= m->chunk_count) r->failed = true;
    }
  }
}

int manifest_parse_payload(const uint8_t* bytes, uint64_t len, manifest* m) {
  memset(m, 0, sizeof *m);
  id_map_init(&m->chunk_map);
  id_map_init(&m->bundle_map);
  name_map_init(&m->file_map);
  byte_reader r = {bytes, len, 0, false};
  m->release = read_str(&r);
  m->project = read_str(&r);
  m->build = read_u32(&r);
  m->marker = read_str(&r);
  m->created = read_u64(&r);
  m->launch.cwd = read_str(&r);
  m->launch.exe = read_str(&r);
  m->launch.exe_7acc = read_str(&r);
  m->launch.args = read_str(&r);
  read_string_list(&r, &m->launch.block_while_running);
  read_bundles(&r, m);
  read_chunks(&r, m);
  read_files(&r, m);
  read_string_list(&r, &m->ignore);
  if (!r.failed && r.pos == r.size) return 0;
  manifest_free(m);
  log_msg("manifest payload malformed");
  return 2;
}

}  // namespace

int manifest_parse(const uint8_t* bytes, uint64_t len, manifest* m) {
  memset(m, 0, sizeof *m);
  uint8_t* payload;
  uint32_t payload_len;
  int rc = manifest_unpack(bytes, len, &payload, &payload_len);
  if (rc != 0) return rc;
  rc = manifest_parse_payload(payload, payload_len, m);
  free(payload);
  return rc;
}

int manifest_read(const char* path, manifest* m) {
  memset(m, 0, sizeof *m);
  byte_buf file = {};
  if (!read_whole_file(path, &file)) {
    log_msg("cannot read manifest %s", path);
    return 1;
  }
  uint8_t* payload;
  uint32_t payload_len;
  int rc = manifest_unpack(file.data, file.len, &payload, &payload_len);
  buf_free(&file);
  if (rc != 0) return rc;
  rc = manifest_parse_payload(payload, payload_len, m);
  free(payload);
  return rc;
}

void manifest_free(manifest* m) {
  free(m->release);
  free(m->project);
  free(m->marker);
  free(m->launch.cwd);
  free(m->launch.exe);
  free(m->launch.exe_7acc);
  free(m->launch.args);
  string_list_free(&m->launch.block_while_running);
  free(m->bundles);
  free(m->chunks);
  for (uint32_t i = 0; i < m->file_count; i++) {
    free(m->files[i].path);
    free(m->files[i].overlay);
    free(m->files[i].chunks);
  }
  free(m->files);
  string_list_free(&m->ignore);
  id_map_free(&m->chunk_map);
  id_map_free(&m->bundle_map);
  name_map_free(&m->file_map);
  memset(m, 0, sizeof *m);
}

bool manifest_find_file(const manifest* m, const char* path, uint32_t* index) {
  return name_map_get(&m->file_map, path, index);
}
