/*
 * Checks what players will receive: a published tree, or an install folder compared with a signed
 * manifest, with the work spread over worker threads. For a tree, the channel document and the
 * manifest are read first. A bundle pass then loads every chunk once, checks that it decompresses
 * and hashes to its id, and marks it in chunk_ok. Only after that pass ends does a file pass
 * rebuild each file from its chunks and compare its size and blake3. Workers share one context:
 * each has its own chunk_reader slot, problems and the progress line go through one mutex, and the
 * done counter is atomic.
 */
#include "publish/verify.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "kit/file.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "publish/bundle_writer.h"
#include "publish/names.h"
#include "publish/progress.h"
#include "publish/published.h"
#include "release/channel.h"
#include "release/hash.h"
#include "release/manifest.h"

namespace {

// Returns at least 1 and no more than 64, the hardware thread count or the item count, whichever
// is smallest. For example, 8 hardware threads and 3 bundles give 3, and 0 items give 1.
// hardware_concurrency may report 0, hence the max with 1.
int worker_threads(uint64_t items) {
  uint64_t n = std::max(1u, std::thread::hardware_concurrency());
  return int(std::min<uint64_t>(std::min<uint64_t>(n, 64), std::max<uint64_t>(items, 1)));
}

// One worker's open bundle and buffers.
struct chunk_reader {
  file_handle* file;
  uint32_t bundle;
  std::vector<uint8_t> comp;
  std::vector<uint8_t> raw;
};

struct tree_check {
  const std::string* tree;
  const manifest* m;
  // Per bundle, filled by bundles_present. A zero here makes check_bundle skip the bundle, so its
  // chunks stay unmarked in chunk_ok.
  std::vector<uint8_t> bundle_ok;
  // Written by the bundle pass and read by the file pass; each chunk belongs to one bundle, so
  // only one worker writes a given entry.
  std::vector<uint8_t> chunk_ok;
  std::vector<std::vector<uint32_t>> by_bundle;   // chunk indexes per bundle, by offset
  // One slot per worker index; the limit of 64 in worker_threads matches this length.
  chunk_reader readers[64];
  std::mutex lock;                                 // guards the report and the progress line
  publish_report* r;
  progress_line progress;
  std::atomic<uint64_t> done;
  uint64_t total;
};

void tree_problem(tree_check* t, const std::string& line) {
  std::lock_guard<std::mutex> g(t->lock);
  t->r->problems.push_back(line);
}

void tree_progress(tree_check* t, uint64_t add) {
  // The counter is added to without the lock; only the printing is serialised.
  uint64_t done = t->done += add;
  std::lock_guard<std::mutex> g(t->lock);
  progress_update(&t->progress, done, t->total, "checked");
}

// The raw bytes of chunk i into cr->raw; empty result when they are sound, else what is wrong.
std::string chunk_load(tree_check* t, chunk_reader* cr, uint32_t i) {
  // Checks go from cheapest to dearest: the bundle index, the lengths, the range inside the
  // bundle, then opening, reading, decompressing and hashing.
  const manifest_chunk& c = t->m->chunks[i];
  char id[33];
  hex_encode(c.id, 16, id);
  std::string name = std::string("chunk ") + id;
  if (c.bundle >= t->m->bundle_count) return name + ": names bundle " + std::to_string(c.bundle) + " of " + std::to_string(t->m->bundle_count);
  if (c.raw == 0 || c.raw > chunk_max_size || c.comp == 0) return name + ": impossible lengths (raw " + std::to_string(c.raw) + ", comp " + std::to_string(c.comp) + ")";
  const manifest_bundle& b = t->m->bundles[c.bundle];
  std::string where = name + " in " + bundle_file_name(b.id) + " at " + std::to_string(c.offset);
  // Tested as offset against size, then comp against what remains, so offset + comp never
  // overflows. For example, size 100, offset 90 and comp 20 fail because 20 > 10.
  if (c.offset > b.size || c.comp > b.size - c.offset) return where + ": lies beyond the end of the bundle";
  // A reader keeps one bundle open and reopens only when a chunk names a different one; the
  // offset-sorted lists in by_bundle let check_bundle keep a single handle per bundle.
  if (!cr->file || cr->bundle != c.bundle) {
    file_close(cr->file);
    cr->file = open_read((*t->tree + "/bundles/" + bundle_file_name(b.id)).c_str());
    cr->bundle = c.bundle;
    if (!cr->file) return where + ": cannot open the bundle";
  }
  cr->comp.resize(c.comp);
  // Sized to the largest chunk; the length check above keeps c.raw within it.
  cr->raw.resize(chunk_max_size);
  if (!file_read_at(cr->file, c.offset, cr->comp.data(), c.comp)) return where + ": cannot be read";
  // The destination capacity passed is c.raw, so a frame that expands beyond the manifest's length
  // fails here rather than being truncated.
  size_t n = ZSTD_decompress(cr->raw.data(), c.raw, cr->comp.data(), c.comp);
  if (ZSTD_isError(n)) return where + ": does not decompress (" + ZSTD_getErrorName(n) + ")";
  if (n != c.raw) return where + ": decompresses to " + std::to_string(n) + " bytes, not " + std::to_string(c.raw);
  uint8_t got[16];
  short_hash(cr->raw.data(), c.raw, got);
  if (memcmp(got, c.id, 16) != 0) return where + ": its bytes do not hash to its id";
  return {};
}

void check_bundle(uint64_t item, int32_t worker, void* context) {
  tree_check* t = static_cast<tree_check*>(context);
  chunk_reader* cr = &t->readers[worker];
  if (!t->bundle_ok[item]) return;   // already reported
  for (uint32_t i : t->by_bundle[item]) {
    std::string why = chunk_load(t, cr, i);
    if (why.empty()) t->chunk_ok[i] = 1;
    else tree_problem(t, why);
    // Progress for chunks is counted in compressed bytes, matching how verify_tree adds them to
    // total.
    tree_progress(t, t->m->chunks[i].comp);
  }
}

void check_file(uint64_t item, int32_t worker, void* context) {
  tree_check* t = static_cast<tree_check*>(context);
  chunk_reader* cr = &t->readers[worker];
  const manifest_file& f = t->m->files[item];
  for (uint32_t k = 0; k < f.nchunks; k++) {
    // A file that uses any chunk refused by the bundle pass is reported once, without reading
    // anything.
    if (!t->chunk_ok[f.chunks[k]]) {
      tree_problem(t, std::string(f.path) + ": built from a damaged chunk");
      return;
    }
  }
  // Second pass: each chunk is loaded again and its raw bytes are hashed in file order.
  file_hasher h;
  hasher_init(&h);
  uint64_t size = 0;
  for (uint32_t k = 0; k < f.nchunks; k++) {
    std::string why = chunk_load(t, cr, f.chunks[k]);
    if (!why.empty()) {   // read fine a moment ago: the tree is changing under us
      tree_problem(t, std::string(f.path) + ": " + why);
      return;
    }
    hasher_update(&h, cr->raw.data(), t->m->chunks[f.chunks[k]].raw);
    size += t->m->chunks[f.chunks[k]].raw;
  }
  uint8_t digest[32];
  hasher_final(&h, digest);
  // The size is compared first; the digest is judged only when the sizes agree.
  if (size != f.size)
    tree_problem(t, std::string(f.path) + ": its chunks hold " + std::to_string(size) + " bytes, the manifest says " + std::to_string(f.size));
  else if (memcmp(digest, f.blake3, 32) != 0)
    tree_problem(t, std::string(f.path) + ": its chunks do not hash to its blake3");
  tree_progress(t, f.size);
}

// Names with a path problem are reported and left out of the case index, so they produce no second
// report.
void check_names(const manifest* m, publish_report* r) {
  case_index cases;
  for (uint32_t i = 0; i < m->file_count; i++) {
    std::string why = release_path_problem(m->files[i].path);
    if (!why.empty()) {
      report_add(r, "%s: %s", m->files[i].path, why.c_str());
      continue;
    }
    std::string clash = case_index_add(&cases, m->files[i].path);
    if (!clash.empty()) report_add(r, "%s: differs from '%s' only in letter case", m->files[i].path, clash.c_str());
  }
}

// The channel document: signed, readable, pointing somewhere. The release it names is returned.
bool check_channel(const uint8_t pub[32], const std::string& tree, const char* name, std::string* release, publish_report* r) {
  // Returns true only when the signature verifies. The release name is still set from a document
  // that parses but is unsigned, while every fault goes into the report.
  std::string path = tree + "/channels/" + name + ".json";
  byte_buf doc{}, sig{};
  if (!read_whole_file(path.c_str(), &doc)) {
    report_add(r, "%s: cannot read the channel document", path.c_str());
    return false;
  }
  bool have_sig = read_whole_file((path + ".sig").c_str(), &sig);
  bool signed_ok = have_sig && verify_signature(doc.data, doc.len, sig.data, sig.len, pub);
  buf_free(&sig);
  channel_info c{};
  int rc = channel_parse(doc.data, doc.len, &c);
  buf_free(&doc);
  // Reported after parsing, so an unsigned document's other faults are still listed.
  if (!signed_ok) report_add(r, "%s.sig: %s", path.c_str(), have_sig ? "not a signature of the document by this key" : "missing");
  if (rc != 0) {
    report_add(r, "%s: not a usable channel document", path.c_str());
    return false;
  }
  if (c.manifests.count == 0) report_add(r, "%s: lists no manifest URL", path.c_str());
  if (c.bundles.count == 0) report_add(r, "%s: lists no bundle URL", path.c_str());
  uint8_t digest[32];
  // launcher.blake3 is optional; when present it must be exactly 64 digits that decode to 32
  // bytes.
  if (c.launcher.blake3 && (strlen(c.launcher.blake3) != 64 || !hex_decode(c.launcher.blake3, digest, 32)))
    report_add(r, "%s: launcher.blake3 is not 64 hex digits", path.c_str());
  *release = c.current.client;
  channel_free(&c);
  return signed_ok;
}

}  // namespace

int verify_tree(const uint8_t pub[32], const char* tree_dir, const char* name, const char* release, bool quiet,
                verify_summary* s, publish_report* r) {
  *s = verify_summary{};
  std::string tree(tree_dir);
  size_t before = r->problems.size();
  // A given release skips the channel document entirely.
  std::string id = release ? release : "";
  if (!release && !check_channel(pub, tree, name, &id, r) && id.empty()) return 1;
  if (id.empty()) return 1;
  s->release = id;
  manifest m{};
  std::string path = tree + "/manifests/" + id + ".manifest";
  if (manifest_load_signed(path, pub, &m, r) != 0) return 1;
  // A mismatch is reported, but the check goes on with this manifest.
  if (id != m.release) report_add(r, "%s: names release '%s'", path.c_str(), m.release);
  check_names(&m, r);

  tree_check t{};
  t.tree = &tree;
  t.m = &m;
  t.r = r;
  bundles_present(tree, &m, &t.bundle_ok, r);
  t.chunk_ok.assign(m.chunk_count, 0);
  t.by_bundle.assign(m.bundle_count, {});
  std::vector<uint32_t> stray;
  // Chunks naming a bundle that does not exist cannot be read by any bundle worker, so they are
  // reported separately.
  for (uint32_t i = 0; i < m.chunk_count; i++) {
    t.total += m.chunks[i].comp;
    if (m.chunks[i].bundle < m.bundle_count) t.by_bundle[m.chunks[i].bundle].push_back(i);
    else stray.push_back(i);
  }
  // For such a chunk, chunk_load stops at its first check and returns the "names bundle" message
  // without touching the reader.
  for (uint32_t i : stray) report_add(r, "%s", chunk_load(&t, &t.readers[0], i).c_str());
  // Sorting by offset makes each bundle's reads go forward through its file.
  for (auto& list : t.by_bundle)
    std::sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return m.chunks[a].offset < m.chunks[b].offset; });
  // total is the compressed size of all chunks plus the raw size of all files, the two units in
  // which the two passes count progress.
  for (uint32_t i = 0; i < m.file_count; i++) t.total += m.files[i].size;
  progress_begin(&t.progress, "verify", quiet);
  run_workers(m.bundle_count, worker_threads(m.bundle_count), check_bundle, &t);
  // This must run after the bundle pass has finished, because check_file reads chunk_ok.
  run_workers(m.file_count, worker_threads(m.file_count), check_file, &t);
  progress_end(&t.progress, t.done, t.total, "checked");
  for (chunk_reader& cr : t.readers) file_close(cr.file);
  s->files = m.file_count;
  s->chunks = m.chunk_count;
  s->bundles = m.bundle_count;
  for (uint32_t i = 0; i < m.file_count; i++) s->bytes += m.files[i].size;
  manifest_free(&m);
  // The result reflects only problems added by this call.
  return r->problems.size() == before ? 0 : 1;
}

namespace {

struct install_check {
  const manifest* m;
  std::string root;
  const char* channel;
  // Each worker writes only its own file's slot, so no lock is needed, and the differences come
  // out in manifest order.
  std::vector<std::string> verdicts;   // per file: empty when it matches
  std::mutex lock;
  progress_line progress;
  std::atomic<uint64_t> done;
  uint64_t total;
};


void check_installed(uint64_t item, int32_t worker, void* context) {
  install_check* c = static_cast<install_check*>(context);
  const manifest_file& f = c->m->files[item];
  bool overlay = f.mode == file_mode_overlay;
  // Overlay files are checked only for the given channel; with no channel, every overlay file is
  // skipped.
  if (overlay && !(c->channel && f.overlay && strcmp(c->channel, f.overlay) == 0)) return;
  std::string full = c->root + "/" + f.path;
  std::string& v = c->verdicts[item];
  if (f.mode == file_mode_seed) {
    if (!file_exists(full.c_str())) v = std::string("missing: ") + f.path + " (seed)";
    return;
  }
  uint64_t size = 0, mtime = 0;
  if (!file_stat(full.c_str(), &size, &mtime)) {
    // A folder where a file should be counts as "differs"; anything else that cannot be stat'ed is
    // "missing".
    v = std::string(is_folder(full.c_str()) ? "differs: " : "missing: ") + f.path + (is_folder(full.c_str()) ? " (a folder)" : "");
    return;
  }
  // A size mismatch is caught by the cheap stat before any hashing.
  if (size != f.size) {
    v = std::string("differs: ") + f.path + " (size " + std::to_string(size) + ", expected " + std::to_string(f.size) + ")";
    return;
  }
  uint8_t digest[32];
  // hash_file reports how many bytes it read. A count different from the expected size means the
  // read failed or the file changed since the stat.
  if (!hash_file(full.c_str(), digest, &size) || size != f.size)
    v = std::string("differs: ") + f.path + " (cannot be read)";
  else if (memcmp(digest, f.blake3, 32) != 0) v = std::string("differs: ") + f.path + " (content)";
  uint64_t done = c->done += f.size;
  std::lock_guard<std::mutex> g(c->lock);
  progress_update(&c->progress, done, c->total, "checked");
}

}  // namespace

int verify_install(const uint8_t pub[32], const char* manifest_path, const char* install, const char* channel, bool quiet,
                   verify_summary* s, std::vector<std::string>* differences, publish_report* r) {
  *s = verify_summary{};
  manifest m{};
  if (manifest_load_signed(manifest_path, pub, &m, r) != 0) return 1;
  if (!is_folder(install)) {
    report_add(r, "%s: not a folder", install);
    manifest_free(&m);
    return 1;
  }
  install_check c{};
  c.m = &m;
  c.root = install;
  c.channel = channel;
  c.verdicts.assign(m.file_count, {});
  for (uint32_t i = 0; i < m.file_count; i++) c.total += m.files[i].size;
  progress_begin(&c.progress, "verify", quiet);
  run_workers(m.file_count, worker_threads(m.file_count), check_installed, &c);
  progress_end(&c.progress, c.done, c.total, "checked");
  for (const std::string& v : c.verdicts)
    if (!v.empty()) differences->push_back(v);
  s->release = m.release;
  s->files = m.file_count;
  // This is the raw size of every file in the manifest, including seed files and overlay files
  // that were not hashed.
  s->bytes = c.total;
  manifest_free(&m);
  return differences->empty() ? 0 : 1;
}
