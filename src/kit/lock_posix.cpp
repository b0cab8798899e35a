/*
 * Backs kit_lock with a heap-held default pthread mutex. A thread holding it must not enter again,
 * and lock_destroy accepts null.
 */
#include "kit/lock.h"

#include <pthread.h>

#include <cstdlib>

#include "kit/mem.h"

struct kit_lock {
  pthread_mutex_t mutex;
};

kit_lock* lock_create(void) {
  kit_lock* l = static_cast<kit_lock*>(must_alloc(sizeof(kit_lock)));
  pthread_mutex_init(&l->mutex, nullptr);
  return l;
}

void lock_destroy(kit_lock* l) {
  if (!l) return;
  pthread_mutex_destroy(&l->mutex);
  free(l);
}

void lock_enter(kit_lock* l) { pthread_mutex_lock(&l->mutex); }
void lock_leave(kit_lock* l) { pthread_mutex_unlock(&l->mutex); }
