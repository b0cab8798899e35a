// The download limit on loopback: 8 threads fetch from nginx under one shared limit of 1 MiB/s and
// then of 10 MiB/s, each for at least 20 s, and the rate is printed over the whole download and
// over every 2-second window (from the moments the verified chunks arrived). Figures only.
//
// Needs a running nginx: bash bench/transfer_rate_limit.sh <build folder> (it starts one with
// scripts/test-servers.sh and sets KALDRO_TEST_NGINX_URL and _ROOT).
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_rng.h"
#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/hash.h"
#include "release/manifest.h"
#include "transfer/download.h"
#include "transfer/http.h"

namespace {

// Each wanted chunk is followed by a hole longer than the downloader fetches rather than pay for
// a request, so every range is one chunk and the arrivals come often enough to see the rate.
const uint64_t hole = range_gap_max + 4096;
const double seconds_wanted = 22;
const double window_seconds = 2;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct bench_release {
  std::vector<manifest_bundle> bundles;
  std::vector<manifest_chunk> chunks;
  manifest m = {};
};

// One bundle of `count` incompressible chunks of chunk_raw bytes with holes between them, written
// under root.
bool make_release(const std::string& root, uint32_t count, uint32_t chunk_raw, bench_release* r) {
  manifest_bundle b = {};
  std::string name = "rate limit bench " + std::to_string(chunk_raw);
  short_hash(name.data(), name.size(), b.id);
  char hex[33];
  hex_encode(b.id, 16, hex);
  std::string folder = root + "/bundles";
  make_dirs(folder.c_str());
  file_handle* out = create_write((folder + "/" + hex + ".bundle").c_str());
  if (!out) return false;
  std::vector<uint8_t> raw(chunk_raw), comp(ZSTD_compressBound(chunk_raw));
  bench::rng random{4242};
  uint64_t offset = 0;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; i++) {
    for (uint32_t k = 0; k + 8 <= chunk_raw; k += 8) {
      uint64_t v = random.next();
      memcpy(&raw[k], &v, 8);
    }
    size_t c = ZSTD_compress(comp.data(), comp.size(), raw.data(), chunk_raw, 1);
    manifest_chunk mc = {};
    short_hash(raw.data(), chunk_raw, mc.id);
    mc.raw = chunk_raw;
    mc.comp = (uint32_t)c;
    mc.offset = offset;
    ok = file_write_at(out, offset, comp.data(), c);
    offset += c + hole;
    r->chunks.push_back(mc);
  }
  uint8_t last = 0;
  ok = ok && file_write_at(out, offset - 1, &last, 1);   // the final hole, so every range is in the file
  file_close(out);
  b.size = offset;
  r->bundles.push_back(b);
  r->m.bundles = r->bundles.data();
  r->m.bundle_count = 1;
  r->m.chunks = r->chunks.data();
  r->m.chunk_count = (uint32_t)r->chunks.size();
  return ok;
}

// Counts the verified bytes and when they came.
struct arrivals {
  const manifest* m;
  std::mutex lock;
  std::vector<std::pair<double, uint64_t>> points;   // (time, bytes so far)
  uint64_t bytes = 0;
};

bool arrived(uint32_t index, const uint8_t*, const uint8_t*, void* context) {
  arrivals* a = (arrivals*)context;
  std::lock_guard<std::mutex> hold(a->lock);
  a->bytes += a->m->chunks[index].comp;
  a->points.push_back({now(), a->bytes});
  return true;
}

// The bytes that had arrived by time t (the last arrival at or before it).
uint64_t bytes_by(const std::vector<std::pair<double, uint64_t>>& points, double t) {
  uint64_t b = 0;
  for (const auto& p : points) {
    if (p.first > t) break;
    b = p.second;
  }
  return b;
}

// About 32 chunks a second (at most chunk_max_size each), so that a window's count of arrivals
// varies by a few per cent at most.
void run(const std::string& root, const std::string& base, uint64_t limit) {
  uint64_t want_bytes = (uint64_t)(limit * seconds_wanted);
  uint32_t chunk_raw = (uint32_t)std::min<uint64_t>(limit / 32, chunk_max_size);
  bench_release r;
  uint64_t count = want_bytes / chunk_raw + 2;
  printf("writing %llu chunks of %u KiB with holes between them ...\n", (unsigned long long)count, chunk_raw / 1024);
  fflush(stdout);
  if (!make_release(root, (uint32_t)count, chunk_raw, &r)) {
    fprintf(stderr, "cannot write the release under %s\n", root.c_str());
    return;
  }
  std::vector<uint32_t> wanted;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < r.m.chunk_count && bytes < want_bytes; i++) {
    wanted.push_back(i);
    bytes += r.m.chunks[i].comp;
  }
  arrivals a;
  a.m = &r.m;
  download_sink sink = {arrived, nullptr, &a};
  download_options o = {8, nullptr, nullptr, nullptr, limit};
  const char* b = base.c_str();
  double t0 = now();
  int rc = download_chunks(&r.m, wanted.data(), wanted.size(), &b, 1, &sink, &o);
  double seconds = now() - t0;
  double target = (double)limit / 1048576.0;
  double rate = (double)a.bytes / seconds / 1048576.0;
  printf("limit %.0f MiB/s (--limit-rate=%llu): %s, %.1f MiB in %.2f s, %.3f MiB/s (%+.1f %%)\n", target,
         (unsigned long long)(limit / 1024), rc == 0 ? "ok" : "FAILED", a.bytes / 1048576.0, seconds, rate,
         (rate / target - 1) * 100);
  // Windows after the first (the bucket's start) up to the last whole one.
  double low = 1e300, high = 0;
  int windows = 0;
  for (double w = window_seconds; w + window_seconds <= seconds; w += window_seconds) {
    double in = (double)(bytes_by(a.points, t0 + w + window_seconds) - bytes_by(a.points, t0 + w));
    double wr = in / window_seconds / 1048576.0;
    low = std::min(low, wr);
    high = std::max(high, wr);
    windows++;
  }
  if (windows)
    printf("  %d windows of %.0f s: lowest %.3f MiB/s (%+.1f %%), highest %.3f MiB/s (%+.1f %%)\n", windows,
           window_seconds, low, (low / target - 1) * 100, high, (high / target - 1) * 100);
  fflush(stdout);
}

}  // namespace

int main() {
  const char* url = getenv("KALDRO_TEST_NGINX_URL");
  const char* root = getenv("KALDRO_TEST_NGINX_ROOT");
  if (!url || !root) {
    fprintf(stderr, "run through bench/transfer_rate_limit.sh (needs nginx)\n");
    return 1;
  }
  const uint64_t limits[] = {1048576, 10485760};
  http_init();
  std::string base = std::string(url) + "/bundles";
  for (uint64_t limit : limits) run(root, base, limit);
  return 0;
}
