// Local chunk store: append-only bundles of compressed chunks and the "ZRQI" index of them.
#include <cstdlib>
#include <cstring>
#include <zstd.h>

#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/workers.h"
#include "release/hash.h"
#include "release/store.h"

namespace {

constexpr uint64_t record_size = 48;
// Records held back before the appended bytes are flushed and the records written: about 8 MiB of
// compressed chunks at the usual chunk size, one flush for each.
constexpr uint64_t sync_records = 128;

char* bundle_path(const chunk_store* s, const uint8_t* id) {
  char hex[33];
  hex_encode(id, 16, hex);
  return must_printf("%s/%s.bundle", s->bundles_dir, hex);
}

// Appends the entry and maps its chunk id to it; a repeated id maps to its last entry.
void store_push(chunk_store* s, const store_entry& e) {
  if (s->entry_count == s->entry_cap) {
    s->entry_cap = s->entry_cap ? s->entry_cap * 2 : 65536;
    s->entries = (store_entry*)must_realloc(s->entries, sizeof(store_entry) * s->entry_cap);
  }
  s->entries[s->entry_count] = e;
  id_map_put(&s->map, e.chunk_id, (uint32_t)s->entry_count);
  s->entry_count++;
}

int store_load_index(chunk_store* s) {
  byte_buf index = {};
  if (!read_whole_file(s->index_path, &index)) return 1;
  if (index.len < 4 || memcmp(index.data, "ZRQI", 4) != 0 || (index.len - 4) % record_size != 0) {
    buf_free(&index);
    log_msg("store index corrupt: %s", s->index_path);
    return 2;
  }
  byte_reader r = {index.data, index.len, 4, false};
  while (r.pos < r.size) {
    store_entry e;
    read_bytes(&r, e.chunk_id, 16);
    read_bytes(&r, e.bundle_id, 16);
    e.offset = read_u64(&r);
    e.comp = read_u32(&r);
    e.raw = read_u32(&r);
    store_push(s, e);
  }
  buf_free(&index);
  return 0;
}

// Starts a bundle with a fresh random id for the appends of this run.
bool store_start_bundle(chunk_store* s) {
  if (!random_bytes(s->append_bundle, 16)) return false;
  char* path = bundle_path(s, s->append_bundle);
  s->append_file = create_write(path);
  free(path);
  if (!s->append_file) return false;
  s->append_offset = 0;
  return true;
}

void put_le(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Checks one read of the chunk's bytes: decompressed into out, raw long, hashing to its id.
// Logs the failure; suffix ends the line.
bool store_check(const store_entry* e, const uint8_t* comp_bytes, uint8_t* out, const char* suffix) {
  size_t got = ZSTD_decompress(out, e->raw, comp_bytes, e->comp);
  bool frame_ok = !ZSTD_isError(got) && got == e->raw;
  if (frame_ok) {
    uint8_t id[16];
    short_hash(out, got, id);
    if (id_equal(id, e->chunk_id)) return true;
  }
  char chunk_hex[33], bundle_hex[33];
  hex_encode(e->chunk_id, 16, chunk_hex);
  hex_encode(e->bundle_id, 16, bundle_hex);
  log_msg("chunk %s %s in bundle %s at offset %llu (comp %u, raw %u, got %s)%s", chunk_hex,
          frame_ok ? "hash mismatch" : "does not decompress", bundle_hex, (unsigned long long)e->offset, e->comp,
          e->raw, ZSTD_isError(got) ? ZSTD_getErrorName(got) : "ok", suffix);
  return false;
}

}  // namespace

int store_open(chunk_store* s, const char* folder) {
  memset(s, 0, sizeof *s);
  id_map_init(&s->map);
  s->folder = must_strdup(folder);
  s->bundles_dir = path_join(folder, "bundles");
  s->manifests_dir = path_join(folder, "manifests");
  s->index_path = path_join(folder, "index.bin");
  int rc = 0;
  if (!make_dirs(s->bundles_dir) || !make_dirs(s->manifests_dir)) {
    log_msg("cannot create store at %s", folder);
    rc = 1;
  } else if (!file_exists(s->index_path)) {
    rc = write_file_atomic(s->index_path, "ZRQI", 4) ? 0 : 1;
  } else {
    rc = store_load_index(s);
  }
  // A store that did not open holds nothing; store_close stays harmless on it.
  if (rc != 0) store_close(s);
  return rc;
}

bool store_find(const chunk_store* s, const uint8_t* id, store_entry* out) {
  uint32_t index;
  if (!id_map_get(&s->map, id, &index)) return false;
  if (out) *out = s->entries[index];
  return true;
}

int store_add(chunk_store* s, const manifest_chunk* c, const uint8_t* comp_bytes, uint32_t comp, uint32_t raw) {
  if (id_map_get(&s->map, c->id, nullptr)) return 0;
  if (!s->append_file && !store_start_bundle(s)) return 1;
  // After a failed write the bundle's length no longer matches the append offset: end the
  // bundle, so the next chunk starts a new one and no record points at bytes that are not there.
  if (!file_write(s->append_file, comp_bytes, comp)) {
    store_flush(s);
    return 1;
  }
  store_entry e;
  memcpy(e.chunk_id, c->id, 16);
  memcpy(e.bundle_id, s->append_bundle, 16);
  e.offset = s->append_offset;
  e.comp = comp;
  e.raw = raw;
  s->append_offset += comp;
  store_push(s, e);
  uint8_t record[record_size];
  memcpy(record, e.chunk_id, 16);
  memcpy(record + 16, e.bundle_id, 16);
  put_le(record + 32, e.offset, 8);
  put_le(record + 40, e.comp, 4);
  put_le(record + 44, e.raw, 4);
  buf_append(&s->pending_records, record, record_size);
  if (s->pending_records.len >= sync_records * record_size) store_sync(s);
  return 0;
}

int store_read(chunk_store* s, const store_entry* e, uint8_t* out, uint64_t out_cap) {
  if (e->raw > out_cap) {
    // Never decompressed into a buffer that cannot hold it.
    char chunk_hex[33];
    hex_encode(e->chunk_id, 16, chunk_hex);
    log_msg("chunk %s raw length %u exceeds the buffer (%llu bytes)", chunk_hex, e->raw, (unsigned long long)out_cap);
    return 3;
  }
  if (!s->read_valid || !id_equal(s->read_bundle, e->bundle_id)) {
    file_close(s->read_file);
    s->read_valid = false;
    char* path = bundle_path(s, e->bundle_id);
    s->read_file = open_read(path);
    if (!s->read_file) {
      log_msg("cannot open bundle %s", path);
      free(path);
      return 1;
    }
    free(path);
    memcpy(s->read_bundle, e->bundle_id, 16);
    s->read_valid = true;
  }
  if (s->read_cap < e->comp) {
    // The buffer only grows for bytes the bundle really holds, whatever a damaged record says.
    uint64_t size;
    if (!file_size(s->read_file, &size) || e->offset > size || e->comp > size - e->offset) return 1;
    s->read_cap = (uint64_t)e->comp + 1048576;
    s->read_buf = (uint8_t*)must_realloc(s->read_buf, s->read_cap);
  }
  // A second read covers a transient read fault.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!file_read_at(s->read_file, e->offset, s->read_buf, e->comp)) return 1;
    if (store_check(e, s->read_buf, out, attempt == 0 ? "; reading again" : "")) {
      if (attempt == 1) log_msg("chunk read again and verified (offset %llu)", (unsigned long long)e->offset);
      return 0;
    }
  }
  return 3;
}

void store_sync(chunk_store* s) {
  if (s->pending_records.len == 0) return;
  // The bundle reaches the disk before the records that point into it; records whose bytes may
  // not be there are dropped (their chunks are fetched again when needed).
  if (s->append_file && !file_flush(s->append_file)) {
    s->pending_records.len = 0;
    return;
  }
  // An index that cannot be opened now may be later: the records wait. One whose append failed
  // holds what it holds; the chunk check catches a torn record.
  file_handle* index = open_append(s->index_path);
  if (!index) return;
  file_write(index, s->pending_records.data, s->pending_records.len);
  file_flush(index);
  file_close(index);
  s->pending_records.len = 0;
}

void store_flush(chunk_store* s) {
  store_sync(s);
  file_close(s->append_file);
  s->append_file = nullptr;
}

void store_close(chunk_store* s) {
  store_flush(s);
  file_close(s->read_file);
  free(s->folder);
  free(s->bundles_dir);
  free(s->manifests_dir);
  free(s->index_path);
  free(s->read_buf);
  free(s->entries);
  buf_free(&s->pending_records);
  id_map_free(&s->map);
  memset(s, 0, sizeof *s);
}
