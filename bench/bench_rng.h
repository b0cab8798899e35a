// The benchmarks' pseudo-random numbers (splitmix64): fast, and the same sequence for a seed on
// every machine, so that generated data is the same on every run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace bench {

struct rng {
  uint64_t x;
  uint64_t next() {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
  uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
  void fill(char* p, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      uint64_t v = next();
      memcpy(p + i, &v, std::min<size_t>(8, n - i));
    }
  }
  void fill(std::string* s) { fill(s->data(), s->size()); }
};

}  // namespace bench
