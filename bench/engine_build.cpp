// Build of 2 GiB of new files from the chunk store (a first install after the download: every
// chunk decompressed, verified, written, every file hashed and flushed, then committed), printed
// beside cp of the same files in the same run, with the peak memory of the measured process.
//
// usage: kaldro_bench_engine_build [DIR]   (default build/engine-bench/build; generated once)
//        KALDRO_BENCH_FILES=n KALDRO_BENCH_FILE_MIB=n change the size of a new DIR (16 x 128)
#include <sys/resource.h>

#include "bench_rng.h"
#include "engine/engine.h"
#include "engine_bench.h"
#include "kit/file.h"

namespace fs = std::filesystem;
using namespace engine_bench;

namespace {

// Sums user and system time of this process (all its threads, not children such as cp), so the cpu
// figure around engine_update excludes the shell commands.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Unset or empty gives the fallback; otherwise strtoull base 10, so a value like "abc" parses as
// 0.
uint64_t env_count(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Game archives: three blocks in four already compressed (textures, audio), one block of text
// and tables that compresses about 3:1.
void fill_block(std::string* s, bench::rng* random) {
  static const char* const words[] = {"local ", "function ", "return ", "end\n", "player", "monster", "item_",
                                      "quest", ".damage = ", "level", " map", "skill", " if ", " then\n", "self.",
                                      "(", ")", "\n  ", ", ", "0.5"};
  // Three draws in four give an incompressible block of raw generator bytes; the shortened memcpy
  // only matters if the block size is not a multiple of 8.
  if (random->next() % 4 != 0) {
    for (size_t i = 0; i < s->size(); i += 8) {
      uint64_t z = random->next();
      memcpy(s->data() + i, &z, std::min<size_t>(8, s->size() - i));
    }
    return;
  }
  // Appends words and numbers until the old size is reached, which may overshoot by one word and
  // number; resize cuts back so every block stays exactly n bytes.
  size_t n = s->size();
  s->clear();
  while (s->size() < n) {
    uint64_t z = random->next();
    s->append(words[z % 20]);
    // One draw serves three choices: the low bits pick the word, bits from 8 up decide on a number
    // (one time in three), bits from 16 up give it in 0..9999.
    if ((z >> 8) % 3 == 0) s->append(std::to_string((z >> 16) % 10000));
  }
  s->resize(n);
}

void generate(const std::string& dir) {
  // The defaults give 16 files of 128 MiB, 2 GiB in all.
  uint64_t files = env_count("KALDRO_BENCH_FILES", 16), mib = env_count("KALDRO_BENCH_FILE_MIB", 128);
  fs::remove_all(dir);
  fs::create_directories(dir + "/src");
  double t0 = now();
  bench::rng random{7};
  std::string block(65536, '\0');
  for (uint64_t i = 0; i < files; i++) {
    std::ofstream out(dir + "/src/" + std::to_string(100 + i) + ".pak", std::ios::binary);
    // 16 blocks of 64 KiB make one MiB, so 128 MiB is 2048 blocks.
    for (uint64_t k = 0; k < mib * 16; k++) {
      fill_block(&block, &random);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  printf("generated %llu files of %llu MiB in %.1fs\n", (unsigned long long)files, (unsigned long long)mib, now() - t0);
  t0 = now();
  chunk_store store{};
  // With b.store set, builder_sink compresses each first-seen chunk and adds it here while the
  // folder is cut.
  if (store_open(&store, (dir + "/cache").c_str()) != 0) std::exit(1);
  release_builder b;
  b.store = &store;
  builder_add_folder(&b, dir + "/src");
  builder_write(&b, "bench", dir + "/release.manifest");
  store_close(&store);
  printf("store and manifest made in %.1fs\n", now() - t0);
  // Written last, so an interrupted generation has no marker and main redoes it from scratch.
  std::ofstream(dir + "/ready") << "ok\n";
}

void measure(const std::string& dir) {
  std::string game = dir + "/game", copy = dir + "/copy";
  fs::remove_all(game);
  fs::remove_all(copy);
  manifest m{};
  if (manifest_read((dir + "/release.manifest").c_str(), &m) != 0) std::exit(1);
  uint64_t total = 0;
  for (uint32_t i = 0; i < m.file_count; i++) total += m.files[i].size;
  std::error_code ec;
  uint64_t stored = 0;
  for (const auto& e : fs::directory_iterator(dir + "/cache/bundles")) stored += e.file_size(ec);

  // cp runs and is removed before the build; its time leaves out the flush, which sync measures on
  // its own.
  double t_cp = time_shell("cp -r '" + dir + "/src' '" + copy + "'");
  double t_sync = time_shell("sync");
  fs::remove_all(copy);

  chunk_store store{};
  if (store_open(&store, (dir + "/cache").c_str()) != 0) std::exit(1);
  engine_opts opts{};
  // read_bytes counts bytes fetched from storage, not page-cache hits; the difference covers
  // engine_update only.
  uint64_t read0 = proc_field("io", "read_bytes:");
  double cpu0 = cpu_seconds(), t0 = now();
  int rc = engine_update(game.c_str(), &m, &store, &opts);
  double t_build = now() - t0, cpu = cpu_seconds() - cpu0;
  uint64_t disk_read = proc_field("io", "read_bytes:") - read0;
  store_close(&store);

  double mib = total / 1048576.0;
  printf("\nbuild of %.0f MiB from the store (%.0f MiB compressed), result %d: %.2fs, %.0f MB/s\n", mib,
         stored / 1048576.0, rc, t_build, mib / t_build);
  printf("  cpu %.2fs of it; read from the disk (not the page cache): %.0f MiB\n", cpu, disk_read / 1048576.0);
  printf("cp of the same files: %.2fs, %.0f MB/s; cp + sync: %.2fs, %.0f MB/s\n", t_cp, mib / t_cp, t_cp + t_sync,
         mib / (t_cp + t_sync));
  // Both sides move the same MiB, so a time ratio is a speed ratio: cp 4s and build 8s give 0.50.
  printf("build speed / cp speed: %.2f, / (cp + sync) speed: %.2f (target >= 0.5)\n", t_cp / t_build,
         (t_cp + t_sync) / t_build);
  // VmHWM is in KiB.
  printf("peak memory of this process: %.1f MiB\n", proc_field("status", "VmHWM:") / 1024.0);
  manifest_free(&m);
  fs::remove_all(game);
}

}  // namespace

int main(int argc, char** argv) {
  // "run DIR" is the mode exec_self starts; any other call prepares the folder.
  if (argc > 2 && std::string(argv[1]) == "run") {
    measure(argv[2]);
    return 0;
  }
  std::string dir = argc > 1 ? argv[1] : "build/engine-bench/build";
  dir = fs::absolute(dir).string();
  if (!fs::exists(dir + "/ready")) generate(dir);
  // Measuring happens in a fresh process image, so memory used by generate is not in its peak.
  exec_self("run", dir);
}
