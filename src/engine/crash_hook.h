// Test hook for the crash-safety tests: names the point at which the commit ends the process at
// once, as a power cut would ("move:2" = after two moves). Null in the product.
#pragma once

#include <cstdint>

extern const char* engine_crash_at;

// Ends the process with exit code 9 when engine_crash_at is "point" or "point:k".
void crash_point(const char* point, uint64_t k);
