// Shared pieces of the engine benchmarks: a release made from a folder on disk (optionally with
// every chunk put into a store), process figures from /proc, timed shell commands.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/buf.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "release/hash.h"
#include "release/manifest.h"
#include "release/store.h"

namespace engine_bench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/<file> ("VmHWM:" of status in KiB, "rchar:" of io in bytes).
inline uint64_t proc_field(const char* file, const char* name) {
  std::ifstream in(std::string("/proc/self/") + file);
  std::string key;
  uint64_t value = 0;
  while (in >> key) {
    if (key == name) {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

inline double time_shell(const std::string& command) {
  double t0 = now();
  if (std::system(command.c_str()) != 0) fprintf(stderr, "command failed: %s\n", command.c_str());
  return now() - t0;
}

// Starts this program again with one argument, so that figures like the peak memory belong to
// the measured run only.
[[noreturn]] inline void exec_self(const char* mode, const std::string& dir) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) std::exit(1);
  exe[n] = 0;
  fflush(stdout);
  execl(exe, exe, mode, dir.c_str(), static_cast<char*>(nullptr));
  std::exit(1);
}

// Cuts files into a manifest being built; every new chunk can also go into a store.
struct release_builder {
  manifest m{};
  chunk_store* store = nullptr;
  std::vector<uint32_t> file_chunks;
  std::string comp;
};

inline void builder_sink(uint64_t offset, const uint8_t* bytes, uint32_t len, const uint8_t* id, void* context) {
  release_builder* b = static_cast<release_builder*>(context);
  uint32_t index = 0;
  if (!id_map_get(&b->m.chunk_map, id, &index)) {
    index = b->m.chunk_count;
    if (b->m.chunk_count == b->m.chunk_cap) {
      b->m.chunk_cap = b->m.chunk_cap ? b->m.chunk_cap * 2 : 4096;
      b->m.chunks = static_cast<manifest_chunk*>(must_realloc(b->m.chunks, sizeof(manifest_chunk) * b->m.chunk_cap));
    }
    manifest_chunk* c = &b->m.chunks[b->m.chunk_count++];
    *c = manifest_chunk{};
    memcpy(c->id, id, 16);
    c->raw = len;
    c->comp = len;
    id_map_put(&b->m.chunk_map, id, index);
    if (b->store) {
      b->comp.resize(ZSTD_compressBound(len));
      size_t n = ZSTD_compress(b->comp.data(), b->comp.size(), bytes, len, 1);
      c->comp = static_cast<uint32_t>(n);
      store_add(b->store, c, reinterpret_cast<const uint8_t*>(b->comp.data()), c->comp, len);
    }
  }
  b->file_chunks.push_back(index);
}

inline void builder_add_file(release_builder* b, const std::string& full, const std::string& path) {
  if (b->m.file_count == b->m.file_cap) {
    b->m.file_cap = b->m.file_cap ? b->m.file_cap * 2 : 1024;
    b->m.files = static_cast<manifest_file*>(must_realloc(b->m.files, sizeof(manifest_file) * b->m.file_cap));
  }
  manifest_file* f = &b->m.files[b->m.file_count++];
  *f = manifest_file{};
  b->file_chunks.clear();
  if (!chunk_file(full.c_str(), builder_sink, b, f->blake3, &f->size)) {
    fprintf(stderr, "cannot read %s\n", full.c_str());
    std::exit(1);
  }
  f->path = must_strdup(path.c_str());
  f->nchunks = static_cast<uint32_t>(b->file_chunks.size());
  f->chunks = static_cast<uint32_t*>(must_alloc(sizeof(uint32_t) * (b->file_chunks.size() + 1)));
  if (!b->file_chunks.empty()) memcpy(f->chunks, b->file_chunks.data(), sizeof(uint32_t) * b->file_chunks.size());
}

// Every file below folder, in path order, with '/' separated relative paths.
inline void builder_add_folder(release_builder* b, const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) paths.push_back(std::filesystem::relative(e.path(), folder).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) builder_add_file(b, folder + "/" + p, p);
}

inline void builder_write(release_builder* b, const char* release, const std::string& path) {
  b->m.release = must_strdup(release);
  b->m.project = must_strdup("bench");
  b->m.marker = must_strdup("");
  b->m.launch.cwd = must_strdup("Bin64");
  b->m.launch.exe = must_strdup("Game.exe");
  b->m.launch.exe_7acc = must_strdup("");
  b->m.launch.args = must_strdup("");
  b->m.bundle_count = b->m.bundle_cap = 1;
  b->m.bundles = static_cast<manifest_bundle*>(must_zalloc(sizeof(manifest_bundle)));
  byte_buf out{};
  if (!manifest_write(&b->m, 3, &out)) std::exit(1);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data), static_cast<std::streamsize>(out.len));
  buf_free(&out);
  manifest_free(&b->m);
}

}  // namespace engine_bench
