// Chunk download from nginx on loopback: a release of 1 GiB (raw) of which 30 % of the chunks are
// missing, scattered. Prints requests, bytes fetched per byte missing, throughput with 8 and 64
// threads beside curl fetching the same number of bytes from the same nginx, and peak memory.
//
// Needs a running nginx: bash bench/transfer_download.sh <build folder> (it starts one with
// scripts/test-servers.sh and sets KALDRO_TEST_NGINX_URL, _ROOT and _LOG).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_rng.h"
#include "kit/file.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "release/hash.h"
#include "release/manifest.h"
#include "release/store.h"
#include "transfer/download.h"
#include "transfer/http.h"

// Passed to posix_spawn so each child inherits the KALDRO_TEST_NGINX_* variables, which the "run"
// mode reads again.
extern char** environ;

namespace {

// Raw bytes the generated release holds in all; prepare_release clips its last chunk so the total
// is exactly this.
const uint64_t release_raw = 1ull << 30;
// A new bundle file starts once the current one reaches this compressed size, so a bundle can pass
// it by up to one chunk.
const uint64_t bundle_target = 64ull << 20;
// Chance for each chunk to be picked as missing, not an exact count.
const double missing_share = 0.30;

// The release folder lives under root and is served at url + "/release", so the bundle URL and the
// bundle folder name the same files.
struct bench_env {
  std::string url, root, log;
  std::string release_dir() const { return root + "/release"; }
  std::string manifest_path() const { return release_dir() + "/bench.manifest"; }
  std::string bundles_url() const { return url + "/release/bundles"; }
};

// Seconds on the steady clock; only differences between two calls are used.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Bytes of a 6-bit alphabet: zstd keeps about three quarters, as with typical game data.
void fill_chunk(uint8_t* p, uint32_t n, uint64_t seed) {
  // Seeded with the chunk index, so every run writes the same bytes and the same chunk ids.
  bench::rng random{seed};
  for (uint32_t i = 0; i + 8 <= n; i += 8) {
    // Masking every byte to 0x3F leaves values 0..63.
    uint64_t v = random.next() & 0x3F3F3F3F3F3F3F3Full;
    memcpy(p + i, &v, 8);
  }
  // n & ~7u rounds down to a multiple of 8: for n = 16389 the loop above stops at 16384 and this
  // fills the last 5 bytes.
  for (uint32_t i = n & ~7u; i < n; i++) p[i] = (uint8_t)(random.next() & 0x3F);
}

// Writes the bundles and the manifest once; later runs reuse them.
bool prepare_release(const bench_env& env, manifest* m) {
  // A manifest that reads is taken to mean the bundles from an earlier run are there too.
  if (manifest_read(env.manifest_path().c_str(), m) == 0) return true;
  printf("generating a release of %.0f MiB in %s ...\n", release_raw / 1048576.0, env.release_dir().c_str());
  fflush(stdout);
  manifest w = {};
  w.release = (char*)"bench";
  std::vector<manifest_bundle> bundles;
  std::vector<manifest_chunk> chunks;
  std::vector<uint8_t> raw(chunk_max_size), comp(ZSTD_compressBound(chunk_max_size));
  // Fixed seed, so chunk sizes and bundle boundaries repeat from run to run.
  bench::rng sizes{12345};
  uint64_t done = 0;
  file_handle* out = nullptr;
  std::string bundle_file;
  while (done < release_raw) {
    if (!out || bundles.back().size >= bundle_target) {
      if (out) file_close(out);
      manifest_bundle b = {};
      // The id is hashed from "bundle N", so bundle file names are stable across runs.
      std::string name = "bundle " + std::to_string(bundles.size());
      short_hash(name.data(), name.size(), b.id);
      bundles.push_back(b);
      char hex[33];
      // 16 id bytes give 32 hex digits plus the terminating NUL.
      hex_encode(b.id, 16, hex);
      bundle_file = env.release_dir() + "/bundles/" + hex + ".bundle";
      out = create_write(bundle_file.c_str());
      if (!out) return false;
    }
    // below(98304) yields 0..98303, so chunks are 16384..114687 bytes.
    uint32_t n = 16384 + (uint32_t)(sizes.below(98304));   // 16..112 KiB, 64 KiB on average
    if (n > release_raw - done) n = (uint32_t)(release_raw - done);
    // The chunk index is the content seed, and it is known before the push below.
    fill_chunk(raw.data(), n, chunks.size());
    size_t c = ZSTD_compress(comp.data(), comp.size(), raw.data(), n, 1);
    manifest_chunk mc = {};
    // The id is the hash of the raw bytes, which the downloader can check after decompressing.
    short_hash(raw.data(), n, mc.id);
    mc.raw = n;
    mc.comp = (uint32_t)c;
    mc.bundle = (uint32_t)bundles.size() - 1;
    // The bundle's size before this write, so chunks lie back to back in the bundle.
    mc.offset = bundles.back().size;
    if (!file_write(out, comp.data(), c)) return false;
    bundles.back().size += c;
    chunks.push_back(mc);
    done += n;
  }
  file_close(out);
  // w points into the local vectors, which stay alive until manifest_write has serialised them.
  w.bundles = bundles.data();
  w.bundle_count = (uint32_t)bundles.size();
  w.chunks = chunks.data();
  w.chunk_count = (uint32_t)chunks.size();
  byte_buf file = {};
  bool ok = manifest_write(&w, 3, &file) && write_file_atomic(env.manifest_path().c_str(), file.data, file.len);
  buf_free(&file);
  // Reading the written file back gives the caller a manifest in the same form as on the reuse
  // path.
  return ok && manifest_read(env.manifest_path().c_str(), m) == 0;
}

std::vector<uint32_t> pick_missing(const manifest* m) {
  std::vector<uint32_t> out;
  // Fixed seed: the parent and every child process compute the same missing list.
  bench::rng random{777};
  for (uint32_t i = 0; i < m->chunk_count; i++)
    if ((double)random.below(1000000) < missing_share * 1000000) out.push_back(i);
  return out;
}

uint64_t file_length(const std::string& path) {
  uint64_t size = 0, mtime = 0;
  // A log that cannot be stat'ed counts as empty, so counting then starts at its beginning.
  return file_stat(path.c_str(), &size, &mtime) ? size : 0;
}

// Requests and body bytes that nginx logged after the given offset of its access log.
void count_log(const std::string& path, uint64_t from, uint64_t* requests, uint64_t* bytes) {
  std::ifstream f(path);
  f.seekg((std::streamoff)from);
  std::string uri, range;
  int status = 0;
  uint64_t body = 0;
  *requests = *bytes = 0;
  // Each log line must begin with URI, status and body bytes; the rest of the line (the range) is
  // read and dropped. Every line after the offset is counted, whoever made the request.
  while (f >> uri >> status >> body) {
    std::getline(f, range);
    (*requests)++;
    *bytes += body;
  }
}

// The child: one download into a fresh store; prints "requests fetched seconds".
int run_download(const bench_env& env, int32_t threads) {
  manifest m = {};
  if (manifest_read(env.manifest_path().c_str(), &m) != 0) return 1;
  std::vector<uint32_t> wanted = pick_missing(&m);
  // Outside the served root and named by pid, so concurrent runs use separate stores.
  std::string folder = env.root + "/../store-" + std::to_string(getpid());
  chunk_store store = {};
  if (store_open(&store, folder.c_str()) != 0) return 1;
  http_init();
  // The log's length before the download, so only lines written from here on are counted.
  uint64_t log_from = file_length(env.log);
  std::string base_url = env.bundles_url();
  const char* base = base_url.c_str();
  download_options o = {threads, nullptr, nullptr, nullptr, 0};
  double t0 = now();
  int rc = download_to_store(&m, wanted.data(), wanted.size(), &base, 1, &store, &o);
  double seconds = now() - t0;
  // The store is closed and deleted, so every run starts from an empty store.
  store_close(&store);
  remove_tree(folder.c_str());
  manifest_free(&m);
  uint64_t requests = 0, fetched = 0;
  count_log(env.log, log_from, &requests, &fetched);
  // measure_download parses exactly these three fields.
  printf("%llu %llu %.6f\n", (unsigned long long)requests, (unsigned long long)fetched, seconds);
  return rc;
}

// Runs a program: its exit status, stdout, peak resident memory (KiB) and CPU seconds (user + system).
int spawn_wait(const std::vector<std::string>& args, std::string* out, long* peak_kib, double* cpu) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back((char*)a.c_str());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to the pipe's write end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a full path, hence /usr/bin/curl and the
  // resolved executable path.
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so read sees end of file once the child exits.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    return -1;
  }
  char block[4096];
  ssize_t n;
  while ((n = read(fds[0], block, sizeof block)) > 0) out->append(block, (size_t)n);
  close(fds[0]);
  int status = 0;
  rusage usage = {};
  // wait4 reports this child's resource use; on Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &usage);
  if (peak_kib) *peak_kib = usage.ru_maxrss;
  if (cpu) *cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // A child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct run_result {
  uint64_t requests = 0, fetched = 0;
  double seconds = 0;
  double cpu = 0;
  long peak_kib = 0;
  bool ok = false;
};

run_result measure_download(const std::string& self, int32_t threads) {
  run_result r;
  std::string out;
  int rc = spawn_wait({self, "run", std::to_string(threads)}, &out, &r.peak_kib, &r.cpu);
  unsigned long long req = 0, fetched = 0;
  // ok needs both a zero exit and all three fields. seconds is the child's own timing of the
  // download alone, while peak memory and CPU cover the whole child process.
  r.ok = rc == 0 && sscanf(out.c_str(), "%llu %llu %lf", &req, &fetched, &r.seconds) == 3;
  r.requests = req;
  r.fetched = fetched;
  return r;
}

// curl on one connection, fetching whole bundles (and a range of the last) up to `bytes`.
run_result measure_curl(const bench_env& env, const manifest* m, uint64_t bytes, const std::string& out_dir) {
  // -s -S -f: no progress output, but errors shown and HTTP errors made a failing exit.
  std::vector<std::string> args = {"/usr/bin/curl", "-s", "-S", "-f"};
  run_result r;
  uint64_t left = bytes;
  for (uint32_t b = 0; b < m->bundle_count && left > 0; b++) {
    char hex[33];
    hex_encode(m->bundles[b].id, 16, hex);
    std::string url = env.bundles_url() + "/" + hex + ".bundle";
    std::string file = out_dir + "/" + hex;
    r.requests++;
    if (m->bundles[b].size <= left) {
      args.insert(args.end(), {"-o", file, url});
      left -= m->bundles[b].size;
    } else {
      // --next starts a new option set for the ranged request, so the flags are repeated; the
      // range is inclusive, so left = 1000 gives "0-999".
      args.insert(args.end(), {"--next", "-s", "-S", "-f", "-r", "0-" + std::to_string(left - 1), "-o", file, url});
      left = 0;
    }
  }
  make_dirs(out_dir.c_str());
  std::string out;
  double t0 = now();
  // This timing includes starting curl.
  r.ok = spawn_wait(args, &out, &r.peak_kib, &r.cpu) == 0;
  r.seconds = now() - t0;
  remove_tree(out_dir.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bench_env env;
  const char* url = getenv("KALDRO_TEST_NGINX_URL");
  const char* root = getenv("KALDRO_TEST_NGINX_ROOT");
  const char* log = getenv("KALDRO_TEST_NGINX_LOG");
  if (!url || !root || !log) {
    fprintf(stderr, "no nginx: run bash bench/transfer_download.sh <build folder>\n");
    return 2;
  }
  env = {url, root, log};
  // The child mode that measure_download spawns.
  if (argc == 3 && strcmp(argv[1], "run") == 0) return run_download(env, atoi(argv[2]));

  manifest m = {};
  if (!prepare_release(env, &m)) {
    fprintf(stderr, "cannot write the release under %s\n", env.release_dir().c_str());
    return 1;
  }
  std::vector<uint32_t> missing = pick_missing(&m);
  uint64_t raw_total = 0, comp_total = 0, missing_comp = 0;
  for (uint32_t i = 0; i < m.chunk_count; i++) {
    raw_total += m.chunks[i].raw;
    comp_total += m.chunks[i].comp;
  }
  for (uint32_t i : missing) missing_comp += m.chunks[i].comp;
  range_job* jobs = nullptr;
  // The downloader's range jobs for the missing chunks; their summed inclusive lengths, including
  // any gaps merged into ranges, are the bytes curl is asked to fetch, so both move the same
  // volume.
  size_t job_count = range_jobs_build(&m, missing.data(), missing.size(), &jobs);
  uint64_t range_bytes = 0;
  for (size_t i = 0; i < job_count; i++) range_bytes += jobs[i].last - jobs[i].first + 1;
  range_jobs_free(jobs, job_count);

  printf("release: %.0f MiB raw, %.0f MiB compressed, %u chunks in %u bundles\n", raw_total / 1048576.0,
         comp_total / 1048576.0, m.chunk_count, m.bundle_count);
  printf("missing: %zu chunks (%.0f %%), %.1f MiB compressed\n\n", missing.size(), 100.0 * missing.size() / m.chunk_count,
         missing_comp / 1048576.0);

  std::string self = "/proc/self/exe";
  char path[4096];
  // readlink does not add a NUL, hence assign with n; on failure the /proc link itself is kept.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) self.assign(path, (size_t)n);

  // Rounds alternate the downloader and curl, so both see the same machine load. Best time of
  // each; CPU seconds (user + system of the process) do not depend on the load.
  const int rounds = 3;
  const int32_t thread_counts[2] = {8, 64};
  run_result best[3];   // 8 threads, 64 threads, curl
  // Seconds and CPU keep their minimum, with 0 meaning none yet; requests and fetched come from
  // the latest round; peak memory keeps its maximum.
  auto keep_best = [](run_result* b, const run_result& r) {
    if (b->seconds == 0 || r.seconds < b->seconds) b->seconds = r.seconds;
    if (b->cpu == 0 || r.cpu < b->cpu) b->cpu = r.cpu;
    b->requests = r.requests;
    b->fetched = r.fetched;
    b->peak_kib = std::max(b->peak_kib, r.peak_kib);
  };
  for (int round = 0; round < rounds; round++) {
    for (int k = 0; k < 2; k++) {
      run_result r = measure_download(self, thread_counts[k]);
      if (!r.ok) {
        fprintf(stderr, "download with %d threads failed\n", thread_counts[k]);
        return 1;
      }
      keep_best(&best[k], r);
    }
    run_result c = measure_curl(env, &m, range_bytes, env.root + "/../curl-out");
    if (!c.ok) {
      fprintf(stderr, "curl failed\n");
      return 1;
    }
    // curl's fetched bytes are set to what it was asked for, not counted from the log.
    c.fetched = range_bytes;
    keep_best(&best[2], c);
  }
  printf("%-22s %9s %12s %16s %9s %9s %8s %14s\n", "", "requests", "fetched MiB", "fetched/missing", "seconds", "MiB/s",
         "CPU s", "peak RSS MiB");
  const char* labels[3] = {"downloader, 8 threads", "downloader, 64 threads", "curl, 1 connection"};
  for (int k = 0; k < 3; k++) {
    const run_result& b = best[k];
    // fetched / missing_comp above 1 is the share of extra bytes, such as gaps fetched inside
    // ranges.
    printf("%-22s %9llu %12.1f %16.3f %9.3f %9.0f %8.2f %14.1f\n", labels[k], (unsigned long long)b.requests,
           b.fetched / 1048576.0, (double)b.fetched / missing_comp, b.seconds, b.fetched / 1048576.0 / b.seconds, b.cpu,
           b.peak_kib / 1024.0);
  }
  // Both fetch the same bytes, so curl's seconds over the downloader's is the throughput ratio;
  // above 1 means the downloader was faster.
  printf("\ndownloader (8 threads) / curl: %.2f by throughput  (best of %d alternating runs each)\n",
         best[2].seconds / best[0].seconds, rounds);
  manifest_free(&m);
  return 0;
}
