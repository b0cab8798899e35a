// Open-addressing hash maps (load at most one half, linear probing, no removal) and a string list.
// Keys are placed by a hash keyed afresh in every process, so the placement (and the slot that
// id_map_put returns) differs from run to run and no input can force keys to collide.
#pragma once

#include <cstdint>

// 16-byte chunk id -> u32.
struct id_map {
  uint8_t (*keys)[16];
  uint32_t* values;
  uint8_t* used;
  uint64_t cap;    // 0 or 1024 * 2^k
  uint64_t count;
};

// UTF-8 string -> u32; keys are owned copies.
struct name_map {
  char** keys;
  uint32_t* values;
  uint64_t cap;    // 0 or 1024 * 2^k
  uint64_t count;
};

struct string_list {
  char** items;
  uint64_t count;
  uint64_t cap;
};

void id_map_init(id_map* m);
void id_map_free(id_map* m);
bool id_map_get(const id_map* m, const uint8_t* id, uint32_t* value);   // value may be null
uint64_t id_map_put(id_map* m, const uint8_t* id, uint32_t value);      // returns the slot

void name_map_init(name_map* m);
void name_map_free(name_map* m);
bool name_map_get(const name_map* m, const char* key, uint32_t* value); // value may be null
void name_map_put(name_map* m, const char* key, uint32_t value);

void string_list_push(string_list* l, const char* s);
void string_list_free(string_list* l);
