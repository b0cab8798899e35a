/*
 * Backs kit_lock with a heap-held critical section. A holding thread may enter again, but each
 * enter needs its own leave, and lock_destroy accepts null.
 */
#include <windows.h>

#include <cstdlib>

#include "kit/lock.h"
#include "kit/mem.h"

struct kit_lock {
  CRITICAL_SECTION section;
};

kit_lock* lock_create(void) {
  kit_lock* l = static_cast<kit_lock*>(must_alloc(sizeof(kit_lock)));
  InitializeCriticalSection(&l->section);
  return l;
}

void lock_destroy(kit_lock* l) {
  if (!l) return;
  DeleteCriticalSection(&l->section);
  free(l);
}

void lock_enter(kit_lock* l) { EnterCriticalSection(&l->section); }
void lock_leave(kit_lock* l) { LeaveCriticalSection(&l->section); }
