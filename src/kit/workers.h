// Worker threads, the monotonic clock, random bytes and sleeping.
#pragma once

#include <cstdint>

typedef void (*worker_fn)(uint64_t item, int32_t worker, void* context);

// Runs fn once for every item 0 .. count-1 on min(max(threads,1), 64, count) new threads and
// returns when all have ended. The calling thread runs no item. Fatal if a thread cannot start.
void run_workers(uint64_t count, int32_t threads, worker_fn fn, void* context);

// Seconds since an arbitrary fixed point; never goes backwards.
double now_seconds(void);

// Cryptographic random bytes from the system's preferred generator.
bool random_bytes(void* buffer, int32_t length);

void sleep_ms(uint32_t ms);
