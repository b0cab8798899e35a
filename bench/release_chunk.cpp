// Chunking and hashing throughput: chunk_file over a 1 GiB file in the page cache beside
// `b3sum --num-threads 1` over the same file, short_hash over 64 KiB blocks, and the parts that
// chunk_file's time is made of.
// Usage: kaldro_bench_release_chunk [folder for the 1 GiB scratch file]
//   cmake --preset linux && ninja -C build/linux -j2 kaldro_bench_release_chunk
//   build/linux/bench/kaldro_bench_release_chunk /tmp
// Times are wall seconds, best of 3: run it while `uptime` shows a low load. chunk_file uses two
// threads, b3sum one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "release/hash.h"

namespace {

constexpr uint64_t file_size_bytes = 1ull << 30;
constexpr int rounds = 3;

double mbps(uint64_t bytes, double seconds) { return bytes / seconds / 1e6; }

// Best of a few rounds in wall seconds: chunk_file uses a second core, so its CPU time would hide
// what it gains. On a shared machine the best round is the one least disturbed.
template <typename F>
double best_of(F&& run) {
  double best = 1e30;
  for (int i = 0; i < rounds; i++) {
    double t0 = now_seconds();
    run();
    double t = now_seconds() - t0;
    best = t < best ? t : best;
  }
  return best;
}

void fill_random(uint8_t* p, uint64_t n, uint64_t seed) {
  uint64_t x = seed;
  for (uint64_t i = 0; i + 8 <= n; i += 8) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    memcpy(p + i, &z, 8);
  }
}

// The cut rule as a plain byte-by-byte loop: the speed find_cut started from, and a check that
// it still cuts at the same places.
uint32_t plain_cut(const uint8_t* data, uint64_t n) {
  if (n <= chunk_min_size) return (uint32_t)n;
  const uint32_t end = n < chunk_max_size ? (uint32_t)n : chunk_max_size;
  const uint64_t* gear = gear_table();
  uint64_t h = 0;
  for (uint32_t i = chunk_min_size; i < end; i++) {
    h = (h << 1) + gear[data[i]];
    if (!(h & (i < chunk_normal_size ? 0xAAAAAAAAA0000000ull : 0xAAAAAAA000000000ull))) return i;
  }
  return end;
}

struct chunk_count {
  uint64_t chunks;
  uint64_t bytes;
};

void count_chunk(uint64_t, const uint8_t*, uint32_t len, const uint8_t*, void* ctx) {
  chunk_count* c = static_cast<chunk_count*>(ctx);
  c->chunks++;
  c->bytes += len;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  std::string path = folder + "/kaldro-bench-1gib.bin";
  uint8_t* data = (uint8_t*)must_alloc(file_size_bytes);
  fill_random(data, file_size_bytes, 2024);
  {
    file_handle* f = create_write(path.c_str());
    if (!f || !file_write(f, data, file_size_bytes)) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    file_close(f);
  }
  printf("1 GiB pseudo-random file in the page cache: %s\n", path.c_str());

  chunk_count cc = {};
  uint8_t digest[32];
  chunk_file(path.c_str(), count_chunk, &cc, digest, nullptr);   // warm-up
  double t_chunk = best_of([&] {
    cc = {};
    chunk_file(path.c_str(), count_chunk, &cc, digest, nullptr);
  });
  std::string cmd = "b3sum --num-threads 1 --no-names '" + path + "' > /dev/null";
  double t_b3 = best_of([&] {
    if (system(cmd.c_str()) != 0) fprintf(stderr, "b3sum failed\n");
  });
  printf("chunk_file         %8.0f MB/s  (%llu chunks, mean %llu bytes)\n", mbps(file_size_bytes, t_chunk),
         (unsigned long long)cc.chunks, (unsigned long long)(cc.bytes / (cc.chunks ? cc.chunks : 1)));
  printf("b3sum 1 thread     %8.0f MB/s\n", mbps(file_size_bytes, t_b3));
  printf("ratio              %8.2f x b3sum (target >= 0.35)\n", t_b3 / t_chunk);

  // short_hash over 64 KiB blocks, from memory.
  uint8_t id[16];
  double t_short = best_of([&] {
    for (uint64_t at = 0; at < file_size_bytes; at += 65536) short_hash(data + at, 65536, id);
  });
  printf("short_hash 64 KiB  %8.0f MB/s\n", mbps(file_size_bytes, t_short));

  // Where chunk_file's time goes: each of its passes alone, over the same bytes.
  uint8_t* window = (uint8_t*)must_alloc(64ull << 20);
  double t_read = best_of([&] {
    file_handle* f = open_read(path.c_str());
    while (file_read(f, window, 64ull << 20) > 0) {
    }
    file_close(f);
  });
  std::vector<uint32_t> cuts;
  double t_cut = best_of([&] {
    cuts.clear();
    for (uint64_t pos = 0; pos < file_size_bytes;) {
      uint32_t len = find_cut(data + pos, file_size_bytes - pos, true);
      cuts.push_back(len);
      pos += len;
    }
  });
  std::vector<uint32_t> plain_cuts;
  double t_cut_plain = best_of([&] {
    plain_cuts.clear();
    for (uint64_t pos = 0; pos < file_size_bytes;) {
      uint32_t len = plain_cut(data + pos, file_size_bytes - pos);
      plain_cuts.push_back(len);
      pos += len;
    }
  });
  double t_whole = best_of([&] { hash32_bytes(data, file_size_bytes, digest); });
  double t_ids = best_of([&] {
    uint64_t pos = 0;
    for (uint32_t len : cuts) {
      short_hash(data + pos, len, id);
      pos += len;
    }
  });
  double parts = t_read + t_cut + t_whole + t_ids;
  printf("\nparts of chunk_file (each alone, best of %d):\n", rounds);
  printf("  read 64 MiB blocks  %8.0f MB/s  %5.1f%%\n", mbps(file_size_bytes, t_read), 100 * t_read / parts);
  printf("  find_cut            %8.0f MB/s  %5.1f%%\n", mbps(file_size_bytes, t_cut), 100 * t_cut / parts);
  printf("  whole-file BLAKE3   %8.0f MB/s  %5.1f%%\n", mbps(file_size_bytes, t_whole), 100 * t_whole / parts);
  printf("  chunk ids           %8.0f MB/s  %5.1f%%\n", mbps(file_size_bytes, t_ids), 100 * t_ids / parts);
  printf("\nfind_cut            %8.0f MB/s (target >= 4000; plain loop %.0f MB/s, %s cuts)\n",
         mbps(file_size_bytes, t_cut), mbps(file_size_bytes, t_cut_plain), cuts == plain_cuts ? "same" : "DIFFERENT");
  printf("  sum of parts        %8.0f MB/s (chunk_file measured %.0f MB/s)\n", mbps(file_size_bytes, parts),
         mbps(file_size_bytes, t_chunk));

  free(window);
  free(data);
  file_remove(path.c_str());
  return 0;
}
