/*
 * Looks a name up in the linked-in resource table, scanning entries until the null name; a
 * matching entry whose end is not past its begin counts as absent.
 */
#include <cstring>

#include "app/resources.h"

// The table that cmake/resources.cmake generates; ended by a null name.
struct builtin_entry {
  const char* name;
  const uint8_t* begin;
  const uint8_t* end;
};
extern const builtin_entry builtin_entries[];

bool builtin_resource(const char* name, const uint8_t** bytes, size_t* size) {
  for (const builtin_entry* e = builtin_entries; e->name; e++) {
    if (strcmp(e->name, name) != 0) continue;
    if (e->end <= e->begin) return false;
    *bytes = e->begin;
    *size = (size_t)(e->end - e->begin);
    return true;
  }
  return false;
}
