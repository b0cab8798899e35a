// A plain mutual-exclusion lock (a critical section on Windows).
#pragma once

struct kit_lock;

kit_lock* lock_create(void);      // lives until lock_destroy; fatal when out of memory
void lock_destroy(kit_lock* l);
void lock_enter(kit_lock* l);
void lock_leave(kit_lock* l);
