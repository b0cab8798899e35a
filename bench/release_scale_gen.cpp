// The synthetic game release of the scale benchmark (bench/release_scale.sh), about 10,000 files
// per GiB: many small scripts (256 B - 16 KiB), medium media files (32 KiB - 2 MiB) and a few large
// archives (32 - 256 MiB) holding the rest; incompressible-ish content (one 4 KiB block in eight
// is text that compresses about 2:1). The same files for a size and seed on every run.
//
// "v2" turns the v1 folder into the next release in place, changing about 5 % of the chunks over
// many files: one small or medium file in twenty rewritten, and one archive in four with a 4 KiB
// overwrite in every 320 KiB. The changed paths are written to CHANGED, one a line.
//
// usage: kaldro_bench_release_scale_gen v1 DIR SIZE_GIB
//        kaldro_bench_release_scale_gen v2 DIR SIZE_GIB CHANGED
//        KALDRO_BENCH_SEED=n picks another release (default 1)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rng.h"

namespace fs = std::filesystem;
using bench::rng;

namespace {

enum file_kind { kind_small, kind_medium, kind_large };

struct planned_file {
  std::string path;
  uint64_t size;
  file_kind kind;
  uint64_t index;  // within its kind
};

const uint64_t mib = 1048576;
const size_t block = 4096;
const uint64_t edit_span = 320 * 1024;

// Every file's own stream, so that v2 can rewrite one without replaying the others.
rng file_rng(uint64_t seed, const planned_file& f, uint64_t version) {
  return rng{seed * 0x100000001B3ull ^ (uint64_t(f.kind) << 56) ^ (version << 48) ^ f.index};
}

std::vector<planned_file> plan_release(double gib, uint64_t seed) {
  rng r{seed};
  uint64_t total = uint64_t(gib * 1073741824.0), used = 0;
  std::vector<planned_file> files;
  char rel[96];
  uint64_t small = uint64_t(gib * 9000), medium = uint64_t(gib * 900);
  for (uint64_t i = 0; i < small; i++) {
    snprintf(rel, sizeof rel, "Data/Scripts/%03llu/s%06llu.lua", (unsigned long long)(i / 100), (unsigned long long)i);
    files.push_back({rel, r.between(256, 16384), kind_small, i});
    used += files.back().size;
  }
  files.push_back({"Bin64/Game.exe", 4 * mib, kind_medium, 0});
  used += files.back().size;
  for (uint64_t i = 1; i <= medium; i++) {
    snprintf(rel, sizeof rel, "Data/Media/%02llu/m%05llu.bin", (unsigned long long)(i / 100), (unsigned long long)i);
    // Log-uniform: as many of 32-64 KiB as of 1-2 MiB.
    double u = double(r.next() >> 11) / 9007199254740992.0;
    files.push_back({rel, uint64_t(32768.0 * std::exp2(6.0 * u)), kind_medium, i});
    used += files.back().size;
  }
  for (uint64_t i = 0; used < total; i++) {
    uint64_t left = total - used, size = std::min(left, r.between(32 * mib, 256 * mib));
    if (left - size < 32 * mib) size = left;
    snprintf(rel, sizeof rel, "Data/Paks/data%03llu.pak", (unsigned long long)i);
    files.push_back({rel, size, kind_large, i});
    used += size;
  }
  return files;
}

void fill_content(char* p, size_t n, rng* r) {
  static const char letters[] = "etaoinshrdlucmfw";
  for (size_t at = 0; at < n; at += block) {
    size_t len = std::min(block, n - at);
    r->fill(p + at, len);
    if (r->below(8) == 0)
      for (size_t i = 0; i < len; i++) p[at + i] = letters[p[at + i] & 15];
  }
}

void fail(const std::string& what, const fs::path& p) {
  fprintf(stderr, "cannot %s %s\n", what.c_str(), p.string().c_str());
  exit(1);
}

void write_file(const fs::path& p, uint64_t size, rng* r, std::string* buf) {
  fs::create_directories(p.parent_path());
  FILE* f = fopen(p.string().c_str(), "wb");
  if (!f) fail("create", p);
  for (uint64_t done = 0; done < size;) {
    size_t n = size_t(std::min<uint64_t>(size - done, 4 * mib));
    buf->resize(n);
    fill_content(buf->data(), n, r);
    if (fwrite(buf->data(), 1, n, f) != n) fail("write", p);
    done += n;
  }
  if (fclose(f) != 0) fail("write", p);
}

// 4 KiB overwritten at a random place in every 320 KiB: about one chunk in five changes.
void edit_archive(const fs::path& p, uint64_t size, rng* r) {
  FILE* f = fopen(p.string().c_str(), "r+b");
  if (!f) fail("open", p);
  char bytes[block];
  for (uint64_t span = 0; span + edit_span <= size; span += edit_span) {
    fill_content(bytes, block, r);
    if (fseeko(f, off_t(span + r->below(edit_span - block)), SEEK_SET) != 0 || fwrite(bytes, 1, block, f) != block)
      fail("write", p);
  }
  if (fclose(f) != 0) fail("write", p);
}

bool changes_in_v2(const planned_file& f) { return f.kind == kind_large ? f.index % 4 == 1 : f.index % 20 == 7; }

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 4 || (mode != "v1" && mode != "v2") || (mode == "v2" && argc < 5)) {
    fprintf(stderr, "usage: %s v1 DIR SIZE_GIB | v2 DIR SIZE_GIB CHANGED\n", argv[0]);
    return 2;
  }
  fs::path dir = argv[2];
  double gib = atof(argv[3]);
  const char* seed_text = getenv("KALDRO_BENCH_SEED");
  uint64_t seed = seed_text && *seed_text ? strtoull(seed_text, nullptr, 10) : 1;
  std::vector<planned_file> files = plan_release(gib, seed);
  std::string buf;
  uint64_t bytes = 0, count = 0;
  if (mode == "v1") {
    fs::remove_all(dir);
    for (const planned_file& f : files) {
      rng r = file_rng(seed, f, 1);
      write_file(dir / f.path, f.size, &r, &buf);
      bytes += f.size;
    }
    printf("v1: %zu files, %.1f MiB in %s\n", files.size(), double(bytes) / double(mib), dir.string().c_str());
    return 0;
  }
  FILE* list = fopen(argv[4], "w");
  if (!list) fail("create", argv[4]);
  for (const planned_file& f : files) {
    if (!changes_in_v2(f)) continue;
    rng r = file_rng(seed, f, 2);
    if (f.kind == kind_large) edit_archive(dir / f.path, f.size, &r);
    else write_file(dir / f.path, f.size, &r, &buf);
    fprintf(list, "%s\n", f.path.c_str());
    bytes += f.size;
    count++;
  }
  if (fclose(list) != 0) fail("write", argv[4]);
  printf("v2: %llu of %zu files changed (%.1f MiB)\n", (unsigned long long)count, files.size(), double(bytes) / double(mib));
  return 0;
}
