// Reading a large manifest: 200,000 chunks and 20,000 files. Prints the read time and the peak
// memory of a fresh process that only reads it (getrusage ru_maxrss). It reads it twice: with
// random chunk ids, and with ids that all share their first 8 bytes (a crafted manifest that
// made the id map's placement collide before keys were placed by a per-process keyed hash; both
// must read alike).
// Usage: kaldro_bench_release_manifest [folder for the scratch manifests]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/file.h"
#include "kit/mem.h"
#include "release/manifest.h"

namespace {

constexpr uint32_t chunk_total = 200000;
constexpr uint32_t file_total = 20000;
constexpr uint32_t bundle_total = 200;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds of this process: on a machine shared with other work it shows the code's cost.
double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

long peak_kib() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Ids look like hash output: every byte varies.
void fake_id(uint8_t* out, uint64_t n, uint64_t salt) {
  uint64_t x = n * 0x9E3779B97F4A7C15ull + salt;
  for (int i = 0; i < 16; i += 8) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    memcpy(out + i, &z, 8);
  }
}

int write_manifest(const char* path, bool shared_prefix) {
  manifest m;
  memset(&m, 0, sizeof m);
  m.release = must_strdup("2025.01.01-r1");
  m.project = must_strdup("bench");
  m.marker = must_strdup("");
  m.launch.cwd = must_strdup("Bin64");
  m.launch.exe = must_strdup("Game.exe");
  m.launch.exe_7acc = must_strdup("");
  m.launch.args = must_strdup("");
  m.bundle_count = bundle_total;
  m.bundles = (manifest_bundle*)must_zalloc(sizeof(manifest_bundle) * bundle_total);
  for (uint32_t i = 0; i < bundle_total; i++) fake_id(m.bundles[i].id, i, 1);
  m.chunk_count = chunk_total;
  m.chunks = (manifest_chunk*)must_zalloc(sizeof(manifest_chunk) * chunk_total);
  for (uint32_t i = 0; i < chunk_total; i++) {
    manifest_chunk& c = m.chunks[i];
    fake_id(c.id, i, 2);
    if (shared_prefix) memset(c.id, 0x5A, 8);
    c.raw = 65536 + i % 1000;
    c.comp = 40000 + i % 777;
    c.bundle = i % bundle_total;
    c.offset = (uint64_t)(i / bundle_total) * 41000;
  }
  m.file_count = file_total;
  m.files = (manifest_file*)must_zalloc(sizeof(manifest_file) * file_total);
  const uint32_t per_file = chunk_total / file_total;
  for (uint32_t i = 0; i < file_total; i++) {
    manifest_file& f = m.files[i];
    f.path = must_printf("Data/Pack%03u/Asset_%05u.pak", i / 100, i);
    fake_id(f.blake3, i, 3);
    fake_id(f.blake3 + 16, i, 4);
    f.nchunks = per_file;
    f.chunks = (uint32_t*)must_alloc(sizeof(uint32_t) * per_file);
    for (uint32_t k = 0; k < per_file; k++) {
      f.chunks[k] = i * per_file + k;
      f.size += m.chunks[f.chunks[k]].raw;
    }
  }
  byte_buf out = {};
  manifest_write(&m, 19, &out);
  manifest_free(&m);
  bool ok = write_file_atomic(path, out.data, out.len);
  printf("manifest (%s): %u chunks, %u files, %llu bytes on disk\n",
         shared_prefix ? "ids sharing their first 8 bytes" : "random ids", chunk_total, file_total,
         (unsigned long long)out.len);
  buf_free(&out);
  return ok ? 0 : 1;
}

int read_manifest(const char* path) {
  long before = peak_kib();
  double best = 1e30, best_cpu = 1e30;
  for (int round = 0; round < 5; round++) {
    manifest m;
    double t0 = now(), c0 = cpu_now();
    int rc = manifest_read(path, &m);
    double t = now() - t0, c = cpu_now() - c0;
    best_cpu = c < best_cpu ? c : best_cpu;
    if (rc != 0) {
      fprintf(stderr, "manifest_read: %d\n", rc);
      return 1;
    }
    manifest_free(&m);
    best = t < best ? t : best;
  }
  printf("manifest_read      %8.1f ms wall, %.1f ms CPU (best of 5)\n", best * 1000, best_cpu * 1000);
  printf("peak memory        %8.1f MiB (process before reading: %.1f MiB)\n", peak_kib() / 1024.0, before / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "--read") == 0) return read_manifest(argv[2]);
  std::string folder = argc > 1 ? argv[1] : ".";
  std::string path = folder + "/kaldro-bench.manifest";
  int result = 0;
  for (bool shared_prefix : {false, true}) {
    if (write_manifest(path.c_str(), shared_prefix) != 0) return 1;
    fflush(stdout);
    // The read runs in a fresh process, so its peak memory is not the writer's.
    pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "--read", path.c_str(), (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    file_remove(path.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = 1;
  }
  return result;
}
