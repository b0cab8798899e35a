#include "kit/maps.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "kit/mem.h"
#include "kit/workers.h"

// Keys are placed by SipHash under a key drawn once per process: a manifest, store index or
// database cannot know it, so no input file can make its keys share slots and turn every lookup
// into a walk along one long run.
static const uint8_t* placement_key(void) {
  static uint8_t key[crypto_shorthash_KEYBYTES];
  static const bool drawn = random_bytes(key, sizeof key);   // thread-safe once
  (void)drawn;   // without the system's generator the key stays zero: placement is then only unkeyed
  return key;
}

static uint64_t keyed_hash(const void* bytes, size_t n) {
  uint8_t out[crypto_shorthash_BYTES];
  crypto_shorthash(out, static_cast<const unsigned char*>(bytes), n, placement_key());
  uint64_t h;
  memcpy(&h, out, sizeof h);
  return h;
}

static uint64_t id_home(const uint8_t* id, uint64_t cap) { return keyed_hash(id, 16) & (cap - 1); }

void id_map_init(id_map* m) { *m = id_map{}; }

void id_map_free(id_map* m) {
  free(m->keys);
  free(m->values);
  free(m->used);
  *m = id_map{};
}

bool id_map_get(const id_map* m, const uint8_t* id, uint32_t* value) {
  if (m->cap == 0) return false;
  for (uint64_t i = id_home(id, m->cap); m->used[i]; i = (i + 1) & (m->cap - 1)) {
    if (id_equal(m->keys[i], id)) {
      if (value) *value = m->values[i];
      return true;
    }
  }
  return false;
}

// The slot that holds id, or the free slot where it belongs.
static uint64_t id_map_probe(const id_map* m, const uint8_t* id) {
  uint64_t i = id_home(id, m->cap);
  while (m->used[i] && !id_equal(m->keys[i], id)) i = (i + 1) & (m->cap - 1);
  return i;
}

static void id_map_grow(id_map* m) {
  id_map grown{};
  grown.cap = m->cap ? 2 * m->cap : 1024;
  grown.keys = static_cast<uint8_t(*)[16]>(must_alloc(grown.cap * 16));
  grown.values = static_cast<uint32_t*>(must_alloc(grown.cap * sizeof(uint32_t)));
  grown.used = static_cast<uint8_t*>(must_zalloc(grown.cap));
  for (uint64_t i = 0; i < m->cap; i++) {
    if (!m->used[i]) continue;
    uint64_t slot = id_map_probe(&grown, m->keys[i]);
    memcpy(grown.keys[slot], m->keys[i], 16);
    grown.values[slot] = m->values[i];
    grown.used[slot] = 1;
  }
  grown.count = m->count;
  id_map_free(m);
  *m = grown;
}

uint64_t id_map_put(id_map* m, const uint8_t* id, uint32_t value) {
  if (2 * m->count + 2 > m->cap) id_map_grow(m);
  uint64_t slot = id_map_probe(m, id);
  if (!m->used[slot]) {
    memcpy(m->keys[slot], id, 16);
    m->used[slot] = 1;
    m->count++;
  }
  m->values[slot] = value;
  return slot;
}

void name_map_init(name_map* m) { *m = name_map{}; }

void name_map_free(name_map* m) {
  for (uint64_t i = 0; i < m->cap; i++) free(m->keys[i]);
  free(m->keys);
  free(m->values);
  *m = name_map{};
}

static uint64_t name_map_probe(const name_map* m, const char* key) {
  uint64_t i = keyed_hash(key, strlen(key)) & (m->cap - 1);
  while (m->keys[i] && strcmp(m->keys[i], key) != 0) i = (i + 1) & (m->cap - 1);
  return i;
}

bool name_map_get(const name_map* m, const char* key, uint32_t* value) {
  if (m->cap == 0) return false;
  uint64_t slot = name_map_probe(m, key);
  if (!m->keys[slot]) return false;
  if (value) *value = m->values[slot];
  return true;
}

// Keys move to the new arrays as they are: re-inserting needs no fresh copies.
static void name_map_grow(name_map* m) {
  name_map grown{};
  grown.cap = m->cap ? 2 * m->cap : 1024;
  grown.keys = static_cast<char**>(must_zalloc(grown.cap * sizeof(char*)));
  grown.values = static_cast<uint32_t*>(must_alloc(grown.cap * sizeof(uint32_t)));
  for (uint64_t i = 0; i < m->cap; i++) {
    if (!m->keys[i]) continue;
    uint64_t slot = name_map_probe(&grown, m->keys[i]);
    grown.keys[slot] = m->keys[i];
    grown.values[slot] = m->values[i];
  }
  grown.count = m->count;
  free(m->keys);
  free(m->values);
  *m = grown;
}

void name_map_put(name_map* m, const char* key, uint32_t value) {
  if (2 * m->count + 2 > m->cap) name_map_grow(m);
  uint64_t slot = name_map_probe(m, key);
  if (!m->keys[slot]) {
    m->keys[slot] = must_strdup(key);
    m->count++;
  }
  m->values[slot] = value;
}

void string_list_push(string_list* l, const char* s) {
  if (l->count == l->cap) {
    uint64_t cap = l->cap ? 2 * l->cap : 16;
    l->items = static_cast<char**>(must_realloc(l->items, cap * sizeof(char*)));
    l->cap = cap;
  }
  l->items[l->count++] = must_strdup(s);
}

void string_list_free(string_list* l) {
  for (uint64_t i = 0; i < l->count; i++) free(l->items[i]);
  free(l->items);
  *l = string_list{};
}
