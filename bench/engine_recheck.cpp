// Re-check of an unchanged install (the second scan of an update): 100,000 small files and 20
// files of 50 MiB, every one recorded in the state database. Printed beside a bare stat walk of
// the same tree, with the bytes the process read (no file content may be among them) and the
// peak memory of the measured process.
//
// usage: kaldro_bench_engine_recheck [DIR]   (default build/engine-bench/recheck; generated once)
//        KALDRO_BENCH_SMALL=n KALDRO_BENCH_LARGE=n change the file counts of a new DIR
#include <sys/stat.h>

#include "bench_rng.h"
#include "engine/engine.h"
#include "engine_bench.h"
#include "kit/file.h"

namespace fs = std::filesystem;
using namespace engine_bench;

namespace {

uint64_t env_count(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

using bench::rng;

void generate(const std::string& dir) {
  uint64_t small = env_count("KALDRO_BENCH_SMALL", 100000), large = env_count("KALDRO_BENCH_LARGE", 20);
  std::string game = dir + "/game";
  fs::remove_all(dir);
  rng r{42};
  std::string block;
  double t0 = now();
  for (uint64_t i = 0; i < small; i++) {
    char rel[64];
    snprintf(rel, sizeof rel, "data/%03llu/%05llu.bin", (unsigned long long)(i / 100), (unsigned long long)i);
    if (i % 100 == 0) fs::create_directories(fs::path(game + "/" + rel).parent_path());
    block.resize(512 + r.next() % 3585);
    r.fill(&block);
    std::ofstream(game + "/" + rel, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  fs::create_directories(game + "/pak");
  block.resize(1 << 20);
  for (uint64_t i = 0; i < large; i++) {
    std::ofstream out(game + "/pak/" + std::to_string(100 + i) + ".pak", std::ios::binary);
    for (int k = 0; k < 50; k++) {
      r.fill(&block);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  printf("generated %llu small and %llu large files in %.1fs\n", (unsigned long long)small, (unsigned long long)large,
         now() - t0);
  t0 = now();
  release_builder b;
  builder_add_folder(&b, game);
  builder_write(&b, "bench", dir + "/release.manifest");
  printf("manifest made in %.1fs\n", now() - t0);
  // The first scan hashes every file and records it: what a fresh install of these files costs.
  manifest m{};
  if (manifest_read((dir + "/release.manifest").c_str(), &m) != 0) std::exit(1);
  engine_opts opts{};
  install_plan plan;
  t0 = now();
  int rc = engine_plan(game.c_str(), &m, &opts, nullptr, &plan);
  printf("first scan (hashes and records every file): %.2fs, result %d\n", now() - t0, rc);
  plan_free(&plan);
  manifest_free(&m);
  std::ofstream(dir + "/ready") << "ok\n";
}

void measure(const std::string& dir) {
  std::string game = dir + "/game";
  manifest m{};
  if (manifest_read((dir + "/release.manifest").c_str(), &m) != 0) std::exit(1);
  uint64_t content = 0;
  for (uint32_t i = 0; i < m.file_count; i++) content += m.files[i].size;
  engine_opts opts{};
  double best_scan = 1e9, best_find = 1e9;
  uint64_t read_during_scan = 0;
  for (int round = 0; round < 3; round++) {
    best_find = std::min(best_find, time_shell("find '" + game + "' -printf '%s %T@\\n' > /dev/null"));
    uint64_t rchar = proc_field("io", "rchar:");
    double t0 = now();
    install_plan plan;
    int rc = engine_plan(game.c_str(), &m, &opts, nullptr, &plan);
    double t = now() - t0;
    read_during_scan = proc_field("io", "rchar:") - rchar;
    if (rc != 0 || plan.rebuild_files != 0) printf("unexpected: result %d, %llu files to rebuild\n", rc,
                                                   (unsigned long long)plan.rebuild_files);
    plan_free(&plan);
    best_scan = std::min(best_scan, t);
  }
  uint64_t db_size = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    uint64_t n = fs::file_size(game + "/.zrq/state.db" + suffix, ec);
    if (!ec) db_size += n;
  }
  printf("\nre-check of %u files (%.0f MiB): %.3fs, stat walk (find -printf): %.3fs, ratio %.2f (target <= 3)\n",
         m.file_count, content / 1048576.0, best_scan, best_find, best_scan / best_find);
  printf("bytes read during one re-check: %.1f MiB (state.db and its log: %.1f MiB; file content: %.0f MiB)\n",
         read_during_scan / 1048576.0, db_size / 1048576.0, content / 1048576.0);
  printf("peak memory of this process: %.1f MiB\n", proc_field("status", "VmHWM:") / 1024.0);
  manifest_free(&m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "run") {
    measure(argv[2]);
    return 0;
  }
  std::string dir = argc > 1 ? argv[1] : "build/engine-bench/recheck";
  dir = fs::absolute(dir).string();
  if (!fs::exists(dir + "/ready")) generate(dir);
  exec_self("run", dir);
}
