// Makes a pair of game folders for the publishing benchmarks: v1, and v2 with the edits a real
// patch brings (bytes inserted, deleted and overwritten inside large archives, rewritten small
// files, appended files, added and removed files). Deterministic for a given size.
//
// usage: kaldro_bench_publish_gen OUTDIR [SIZE_MIB=1024]   (writes OUTDIR/v1 and OUTDIR/v2)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_rng.h"

namespace fs = std::filesystem;

namespace {

using bench::rng;

// Already-compressed assets (textures, audio): incompressible.
void put_random(std::string* s, size_t n, rng* r) {
  size_t at = s->size();
  s->resize(at + n);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = r->next();
    for (size_t k = 0; k < 8 && i + k < n; k++) (*s)[at + i + k] = char(v >> (8 * k));
  }
}

// Scripts, tables and meshes: text lines and small binary records, compressible about 3:1.
void put_structured(std::string* s, size_t n, rng* r) {
  static const char* words[] = {"local", "function", "return", "end", "player", "monster", "item", "quest",
                                "damage", "level", "map", "skill", "= ", "if", "then", "self.", "(", ")", "\n  ", ", "};
  size_t end = s->size() + n;
  while (s->size() < end) {
    if (r->below(4) == 0) {
      uint64_t v = r->next();
      uint32_t rec[4] = {uint32_t(v & 0xFFF), uint32_t((v >> 12) & 0xFF), uint32_t(r->below(100000)), 0x3F800000u};
      s->append(reinterpret_cast<const char*>(rec), sizeof rec);
    } else {
      s->append(words[r->below(20)]);
      if (r->below(3) == 0) s->append(std::to_string(r->below(10000)));
    }
  }
  s->resize(end);
}

std::string make_archive(size_t n, rng* r) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    size_t seg = std::min<size_t>(n - s.size(), r->between(64 << 10, 1 << 20));
    if (r->below(2)) put_random(&s, seg, r);
    else put_structured(&s, seg, r);
  }
  return s;
}

std::string make_small(size_t n, rng* r) {
  std::string s;
  put_structured(&s, n, r);
  return s;
}

// In-file edits at sorted positions, applied back to front so positions stay valid.
std::string edit_archive(const std::string& v1, rng* r) {
  struct edit {
    size_t at;
    int kind;   // 0 insert, 1 delete, 2 overwrite
    size_t len;
  };
  std::vector<edit> edits;
  for (int i = 0; i < 20; i++) edits.push_back({size_t(r->below(v1.size() - (1 << 20))), 0, size_t(r->between(1 << 10, 64 << 10))});
  for (int i = 0; i < 20; i++) edits.push_back({size_t(r->below(v1.size() - (1 << 20))), 1, size_t(r->between(1 << 10, 64 << 10))});
  for (int i = 0; i < 10; i++) edits.push_back({size_t(r->below(v1.size() - (1 << 20))), 2, size_t(r->between(4 << 10, 32 << 10))});
  std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at > b.at; });
  std::string s = v1;
  for (const edit& e : edits) {
    std::string fresh;
    put_structured(&fresh, e.len, r);
    if (e.kind == 0) s.insert(e.at, fresh);
    else if (e.kind == 1) s.erase(e.at, e.len);
    else s.replace(e.at, e.len, fresh);
  }
  return s;
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), std::streamsize(content.size()));
  if (!f) {
    fprintf(stderr, "cannot write %s\n", p.string().c_str());
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUTDIR [SIZE_MIB=1024]\n", argv[0]);
    return 2;
  }
  fs::path out = argv[1];
  uint64_t mib = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1024;
  if (mib < 64) mib = 64;
  fs::path v1 = out / "v1", v2 = out / "v2";
  fs::remove_all(v1);
  fs::remove_all(v2);
  rng r{0x4B414C44};
  uint64_t total1 = 0, total2 = 0;
  auto both = [&](const std::string& rel, const std::string& a, const std::string* b) {
    write_file(v1 / rel, a);
    total1 += a.size();
    if (b) {
      write_file(v2 / rel, *b);
      total2 += b->size();
    }
  };

  // Large archives: three of six are patched inside.
  size_t big = size_t(mib << 20) / 8;
  for (int i = 0; i < 6; i++) {
    std::string a = make_archive(big, &r);
    std::string b = i < 3 ? edit_archive(a, &r) : a;
    both("Data/Paks/data" + std::to_string(i) + ".pak", a, &b);
  }
  // Medium files: five grow at the end, two go away, two are new.
  size_t medium = size_t(mib << 20) / 256;
  for (int i = 0; i < 40; i++) {
    std::string a = make_archive(medium, &r);
    std::string rel = "Data/Media/clip" + std::to_string(i) + ".bin";
    if (i < 2) {
      both(rel, a, nullptr);
      continue;
    }
    std::string b = a;
    if (i < 7) b += make_archive(1 << 20, &r);
    both(rel, a, &b);
  }
  for (int i = 0; i < 2; i++) {
    std::string b = make_archive(medium, &r);
    write_file(v2 / ("Data/Media/new" + std::to_string(i) + ".bin"), b);
    total2 += b.size();
  }
  // Small files: one in ten rewritten, thirty removed, fifty new.
  size_t small_count = size_t(2000 * mib / 1024);
  for (size_t i = 0; i < small_count; i++) {
    std::string rel = "Data/Scripts/" + std::to_string(i % 37) + "/s" + std::to_string(i) + ".lua";
    std::string a = make_small(r.between(1 << 10, 96 << 10), &r);
    if (i % 67 == 5) {
      both(rel, a, nullptr);
      continue;
    }
    std::string b = i % 10 == 3 ? make_small(r.between(1 << 10, 96 << 10), &r) : a;
    both(rel, a, &b);
  }
  for (int i = 0; i < 50; i++) {
    std::string b = make_small(r.between(1 << 10, 96 << 10), &r);
    write_file(v2 / ("Data/Scripts/new/n" + std::to_string(i) + ".lua"), b);
    total2 += b.size();
  }
  std::string exe = make_archive(8 << 20, &r);
  both("Bin64/Game.exe", exe, &exe);
  printf("v1: %.1f MiB, v2: %.1f MiB in %s\n", double(total1) / 1048576.0, double(total2) / 1048576.0, out.string().c_str());
  return 0;
}
