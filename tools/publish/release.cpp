/*
 * Turns a source folder into a release. chunk_file splits each file into chunks. A chunk already
 * in the base release keeps its place in the base's bundles; a new chunk is batched, compressed
 * across worker slots and appended to new bundles inside a stage folder. One batch compresses on a
 * background thread while the next is cut, so cut_state holds two batches and a join point. After
 * the last file, the manifest is built, parsed back, signed and committed from the stage together
 * with the new bundles.
 */
#include "publish/release.h"

#include <zstd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "kit/file.h"
#include "kit/maps.h"
#include "kit/mem.h"
#include "kit/path.h"
#include "kit/workers.h"
#include "publish/bundle_writer.h"
#include "publish/glob.h"
#include "publish/names.h"
#include "publish/progress.h"
#include "publish/published.h"
#include "publish/source.h"
#include "publish/stage.h"
#include "release/hash.h"
#include "release/manifest.h"

namespace fs = std::filesystem;

namespace {

// While cutting, a chunk's bundle field says whose bundle it is: the base release's (flag set,
// index into the base's bundles) or this run's (index into the writer's bundles).
constexpr uint32_t base_bundle_flag = 0x80000000u;
// Marks a chunk whose frame has no bundle yet, and in make_manifest a bundle that has not yet been
// given its new number.
constexpr uint32_t unplaced = 0xFFFFFFFFu;
// New chunks are compressed in batches of this many raw bytes while the next batch is cut.
constexpr size_t batch_bytes = 16u << 20;

// One new chunk waiting for compression. raw_at and raw_len locate its bytes in the batch's single
// raw buffer, so a batch keeps one contiguous copy of its chunks instead of one allocation per
// chunk.
struct batch_item {
  uint32_t chunk;                 // index into the release's chunk table
  uint64_t raw_at;                // where its raw bytes start in batch::raw
  uint32_t raw_len;
  std::vector<uint8_t> frame;     // its zstd frame once compressed
};

// New chunks in the order they were first met. The items keep that order so that drain_batch
// appends their frames to bundles in cut order. cut_state hands a batch on once raw reaches
// batch_bytes (16 MiB).
struct batch {
  std::vector<uint8_t> raw;
  std::vector<batch_item> items;
};

// Shared by every worker of one batch. Each worker slot creates its zstd context on first use and
// keeps it across batches. Any failure sets failed, which wait_inflight checks before it places
// frames.
struct compressor {
  int level;
  int threads;
  ZSTD_CCtx* ctx[64];             // one per worker slot of run_workers
  batch* work;
  std::atomic<bool> failed;
};

// Compresses one item into its own frame buffer. The buffer is first sized to zstd's worst-case
// bound so that a single call fits, then shrunk to the real length. A context that cannot be
// created is treated as a compression error. On any error the frame is left empty, and drain_batch
// refuses an empty frame.
void compress_item(uint64_t item, int32_t worker, void* context) {
  compressor* c = static_cast<compressor*>(context);
  batch_item& it = c->work->items[item];
  if (!c->ctx[worker]) c->ctx[worker] = ZSTD_createCCtx();
  it.frame.resize(ZSTD_compressBound(it.raw_len));
  size_t n = c->ctx[worker] ? ZSTD_compressCCtx(c->ctx[worker], it.frame.data(), it.frame.size(),
                                                 c->work->raw.data() + it.raw_at, it.raw_len, c->level)
                            : size_t(-1);
  if (ZSTD_isError(n)) {
    c->failed = true;
    it.frame.clear();
    return;
  }
  it.frame.resize(n);
}

// Runs on the thread that rotate_batch starts. The join in wait_inflight waits for this call to
// return before the frames are read.
void compress_batch(compressor* c, batch* b) {
  c->work = b;
  run_workers(b->items.size(), c->threads, compress_item, c);
}

// Everything one release run shares between the chunk callback, the batch pipeline and manifest
// building. chunks is the release's chunk table in first-seen order, kept free of duplicates
// through chunk_map. filling belongs to the cutting thread, while inflight belongs to the
// compression thread until it is joined.
struct cut_state {
  const release_options* o;
  manifest base;
  bool has_base;
  uint32_t replaced_build;               // build of the manifest that --force replaces, else 0
  std::vector<manifest_chunk> chunks;
  id_map chunk_map;                      // chunk id -> index into chunks
  std::vector<uint32_t> file_chunks;     // of the file being cut
  batch filling, inflight;
  std::thread inflight_thread;
  // True from the start of inflight_thread until it is joined; cut_state_free checks it so that no
  // thread outlives the state.
  bool inflight_running;
  compressor comp;
  bundle_writer writer;
  // Set by on_chunk when a batch could not be handed on or placed. Later chunks are then ignored,
  // and cut_files reports the failure after the current file.
  bool write_failed;
  progress_line progress;
  // done_bytes counts files already cut; on_chunk adds the position within the current file for
  // the progress line.
  uint64_t done_bytes, total_bytes, files_done, files_total;
  release_summary* s;
};

// Places the compressed frames of a finished batch into the bundles, in first-use order.
bool drain_batch(cut_state* c, batch* b) {
  // Frames are appended in item order, and bundle_append fills in the chunk's bundle index and
  // offset. An empty frame, left by a failed compression, stops placement and returns false.
  for (batch_item& it : b->items) {
    manifest_chunk& ch = c->chunks[it.chunk];
    if (it.frame.empty() || !bundle_append(&c->writer, it.frame.data(), uint32_t(it.frame.size()), &ch.bundle, &ch.offset))
      return false;
    ch.comp = uint32_t(it.frame.size());
    c->s->new_comp += ch.comp;
  }
  // The batch is emptied only after every frame is placed. clear keeps the vectors' capacity, so
  // the buffers are reused when the batches swap.
  b->raw.clear();
  b->items.clear();
  return true;
}

// Joins the compression thread, if one is running, and places its frames. It returns true when
// nothing was in flight; after a compression failure it skips placement and returns false.
bool wait_inflight(cut_state* c) {
  if (!c->inflight_running) return true;
  c->inflight_thread.join();
  c->inflight_running = false;
  return !c->comp.failed && drain_batch(c, &c->inflight);
}

// Hands the filled batch to the compression thread (after the one before it is placed).
bool rotate_batch(cut_state* c) {
  // The previous batch must be placed first. That keeps bundle order equal to cut order and frees
  // the inflight buffers for the swap.
  if (!wait_inflight(c)) return false;
  // An empty fill starts no thread, so cut_files can call this at the end when nothing is pending.
  if (c->filling.items.empty()) return true;
  // After the swap, filling holds the old inflight buffers, which were cleared when drained, so
  // cutting goes on while the thread owns inflight.
  std::swap(c->filling, c->inflight);
  c->inflight_thread = std::thread(compress_batch, &c->comp, &c->inflight);
  c->inflight_running = true;
  return true;
}

// Called by chunk_file for each chunk of the current file, in order. An id already seen in this
// release reuses its index. A new id either keeps the base release's placement or is queued for
// compression. Every chunk, repeated or not, is appended to file_chunks, so a file containing the
// same chunk twice lists its index twice.
void on_chunk(uint64_t offset, const uint8_t* bytes, uint32_t len, const uint8_t* id, void* context) {
  cut_state* c = static_cast<cut_state*>(context);
  if (c->write_failed) return;   // the release is lost; the caller reports it after this file
  uint32_t index;
  if (!id_map_get(&c->chunk_map, id, &index)) {
    index = uint32_t(c->chunks.size());
    manifest_chunk ch{};
    memcpy(ch.id, id, 16);
    ch.raw = len;
    ch.bundle = unplaced;
    uint32_t b;
    // Reusing a base chunk needs the same id, the same raw length and a bundle index inside the
    // base's bundle list. The flag marks the index as the base's until make_manifest renumbers it:
    // base bundle 3 is stored as 0x80000003.
    if (c->has_base && id_map_get(&c->base.chunk_map, id, &b) && c->base.chunks[b].raw == len &&
        c->base.chunks[b].bundle < c->base.bundle_count) {
      ch.comp = c->base.chunks[b].comp;
      ch.offset = c->base.chunks[b].offset;
      ch.bundle = c->base.chunks[b].bundle | base_bundle_flag;
      c->s->base_chunks++;
    } else {
      // raw_at is the raw buffer's length before the insert, so the item points at the bytes
      // appended next.
      c->filling.items.push_back({index, c->filling.raw.size(), len, {}});
      c->filling.raw.insert(c->filling.raw.end(), bytes, bytes + len);
      c->s->new_chunks++;
      c->s->new_raw += len;
      // The check runs after the insert, so the chunk that brings raw to 16 MiB or more travels in
      // that batch. For example, 20 MiB of new chunks in a row rotate once, and what follows that
      // chunk stays in filling.
      if (c->filling.raw.size() >= batch_bytes && !rotate_batch(c)) c->write_failed = true;
    }
    // Each chunk goes into the table and the map in the same order, so index equals its position
    // in chunks.
    c->chunks.push_back(ch);
    id_map_put(&c->chunk_map, id, index);
  }
  c->file_chunks.push_back(index);
  char detail[64];
  snprintf(detail, sizeof detail, "%llu/%llu files", (unsigned long long)c->files_done, (unsigned long long)c->files_total);
  // The progress position is the bytes of finished files plus the end of this chunk within the
  // current file.
  progress_update(&c->progress, c->done_bytes + offset + len, c->total_bytes, detail);
}

// One file of the release as the manifest will list it. chunks holds indices into
// cut_state::chunks in file order, and overlay names a channel only for overlay files.
struct file_entry {
  std::string path;
  uint8_t mode;
  std::string overlay;
  uint64_t size;
  uint8_t blake3[32];
  std::vector<uint32_t> chunks;
};

// Mode by pattern: the first matching --overlay wins, then any --seed; else a release file.
void choose_mode(const release_options* o, const std::string& rel, file_entry* f, std::vector<int>* seed_hits,
                 std::vector<int>* overlay_hits) {
  // Overlay patterns are tried before seed patterns, and each list stops at its first match, so a
  // file adds a hit to at most one pattern. For example, a file matching overlay 0 and seed 1
  // becomes an overlay file, and seed 1 gets no hit from it.
  f->mode = file_mode_release;
  for (size_t i = 0; i < o->overlay.size(); i++) {
    if (glob_match(o->overlay[i].second.c_str(), rel.c_str())) {
      (*overlay_hits)[i]++;
      f->mode = file_mode_overlay;
      f->overlay = o->overlay[i].first;
      return;
    }
  }
  for (size_t i = 0; i < o->seed.size(); i++) {
    if (glob_match(o->seed[i].c_str(), rel.c_str())) {
      (*seed_hits)[i]++;
      f->mode = file_mode_seed;
      return;
    }
  }
}

// Text length is checked up front so that an oversized text is refused with a named option, not
// only by manifest_write's general failure.
bool text_fits(const std::string& s) {
  return s.size() <= 65535;
}

// Collects every option problem instead of stopping at the first. Success means this call added
// nothing, so problems already in the report do not count against it.
bool check_options(const release_options* o, publish_report* r) {
  size_t before = r->problems.size();
  if (!publish_name_ok(o->release_id.c_str()))
    report_add(r, "release id '%s': use 1-128 of A-Z a-z 0-9 . _ - (not starting with '.')", o->release_id.c_str());
  if (o->level < 1 || o->level > ZSTD_maxCLevel()) report_add(r, "--level %d: use 1 to %d", o->level, ZSTD_maxCLevel());
  if (o->bundle_size < release_min_bundle_size)
    report_add(r, "--bundle-size %llu: at least %llu bytes", (unsigned long long)o->bundle_size,
               (unsigned long long)release_min_bundle_size);
  // An empty --cwd skips the path check.
  if (o->cwd && !o->cwd->empty()) {
    std::string why = release_path_problem(o->cwd->c_str());
    if (!why.empty()) report_add(r, "--cwd '%s': %s", o->cwd->c_str(), why.c_str());
  }
  // The executables must be plain names inside the launch folder, so a path that passes
  // release_path_problem but contains '/' is still refused.
  for (const std::optional<std::string>* name : {&o->exe, &o->exe_7acc}) {
    if (!*name || (*name)->empty()) continue;
    std::string why = release_path_problem((*name)->c_str());
    if (why.empty() && (*name)->find('/') != std::string::npos) why = "a file name inside --cwd, not a path";
    if (!why.empty()) report_add(r, "executable name '%s': %s", (*name)->c_str(), why.c_str());
  }
  for (const std::optional<std::string>* t : {&o->project, &o->marker, &o->args})
    if (*t && !text_fits(**t)) report_add(r, "a release text is longer than 65535 bytes");
  if (o->block) {
    if (o->block->size() > 65535) report_add(r, "more than 65535 --block names");
    for (const std::string& b : *o->block)
      if (b.empty() || !text_fits(b)) report_add(r, "--block '%.40s': empty or longer than 65535 bytes", b.c_str());
  }
  if (o->ignore.size() > 65535) report_add(r, "more than 65535 --ignore patterns");
  for (const std::string& g : o->ignore)
    if (g.empty() || !text_fits(g)) report_add(r, "--ignore '%.40s': empty or longer than 65535 bytes", g.c_str());
  // Each overlay needs a non-empty channel within the text limit and a non-empty glob.
  for (const auto& [channel, glob] : o->overlay)
    if (channel.empty() || !text_fits(channel) || glob.empty())
      report_add(r, "--overlay '%s=%s': use CHANNEL=GLOB", channel.c_str(), glob.c_str());
  return r->problems.size() == before;
}

// The output must not lie inside the source: the next release would publish the bundles.
bool out_inside_source(const std::string& source, const std::string& out) {
  // Both paths are made canonical, resolving whatever exists, and then compared. If either cannot
  // be resolved, the output counts as not inside and the publish goes ahead.
  std::error_code ec;
  fs::path s = fs::weakly_canonical(fs::path(std::u8string(source.begin(), source.end())), ec);
  if (ec) return false;
  fs::path o = fs::weakly_canonical(fs::path(std::u8string(out.begin(), out.end())), ec);
  if (ec) return false;
  // Components are compared pairwise, and an empty component ends the source path. For example,
  // source /data/game and out /data/game/pub agree on every source component, so out is inside;
  // out /data/gamepub differs at the last component.
  auto si = s.begin(), oi = o.begin();
  for (; si != s.end() && oi != o.end() && !si->empty(); ++si, ++oi)
    if (*si != *oi) return false;
  // Out is inside only when every component of source was matched, which also counts out equal to
  // source as inside.
  return si == s.end() || si->empty();
}

// Returns the last path component of dir after canonicalisation, or of dir as given if that fails;
// it is the default project name.
std::string folder_name(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(std::u8string(dir.begin(), dir.end())), ec);
  std::u8string name = (ec ? fs::path(std::u8string(dir.begin(), dir.end())) : p).filename().u8string();
  return std::string(name.begin(), name.end());
}

// The release's own fields: the options, else the base release's, else the defaults.
struct release_fields {
  std::string project, marker, cwd, exe, exe_7acc, args;
  std::vector<std::string> block;
  uint32_t build;
  uint64_t created;
};

// Each field takes the option if given, else the base manifest's value, else a fixed default.
// cut_files also calls this function, so the launch warning checks the same cwd and exe the
// manifest gets. Build example: base build 7 and a forced replacement of build 9 give build 10;
// with no base and nothing replaced, the build is 1.
release_fields resolve_fields(const release_options* o, const manifest* b, uint32_t replaced_build) {
  release_fields f;
  f.project = o->project ? *o->project : b ? b->project : folder_name(o->source);
  f.marker = o->marker ? *o->marker : o->release_id;
  // A release published again under its name gets a new build: installs holding the replaced
  // manifest tell the two apart by it.
  f.build = o->build ? *o->build : std::max(b ? b->build + 1 : 1, replaced_build + 1);
  f.created = o->created ? *o->created : uint64_t(std::time(nullptr));
  f.cwd = o->cwd ? *o->cwd : b ? b->launch.cwd : "Bin64";
  f.exe = o->exe ? *o->exe : b ? b->launch.exe : "Game.exe";
  f.exe_7acc = o->exe_7acc ? *o->exe_7acc : b ? b->launch.exe_7acc : "";
  f.args = o->args ? *o->args : b ? b->launch.args : "";
  if (o->block) {
    f.block = *o->block;
  } else if (b) {
    for (uint64_t i = 0; i < b->launch.block_while_running.count; i++) f.block.push_back(b->launch.block_while_running.items[i]);
  } else {
    // An update must not replace the files of a running client.
    if (!f.exe.empty()) f.block.push_back(f.exe);
    // exe_7acc is blocked as well unless it is empty or the same as exe, so no name is listed
    // twice.
    if (!f.exe_7acc.empty() && f.exe_7acc != f.exe) f.block.push_back(f.exe_7acc);
  }
  return f;
}

void string_list_fill(string_list* l, const std::vector<std::string>& items) {
  for (const std::string& s : items) string_list_push(l, s.c_str());
}

// Builds and checks the manifest file's bytes from the cut release.
bool make_manifest(cut_state* c, const std::vector<file_entry>& files, byte_buf* out, publish_report* r) {
  const release_options* o = c->o;
  const manifest* b = c->has_base ? &c->base : nullptr;
  // Bundles in the order of their first chunk; only those a chunk of this release lies in.
  std::vector<manifest_bundle> bundles;
  // Holds one renumbering map per source of bundles, indexed by the old index and holding the new
  // one. If chunks lie first in new bundle 0, then in base bundle 4, then in new bundle 0 again,
  // the manifest lists [new 0, base 4] and those chunks get bundles 0, 1, 0.
  std::vector<uint32_t> base_map(b ? b->bundle_count : 0, unplaced), new_map(c->writer.bundles.size(), unplaced);
  for (manifest_chunk& ch : c->chunks) {
    // After cut_files succeeds, each chunk's bundle holds either a flagged base index or an index
    // into the writer's bundles.
    bool from_base = ch.bundle & base_bundle_flag;
    uint32_t k = ch.bundle & ~base_bundle_flag;
    uint32_t& slot = from_base ? base_map[k] : new_map[k];
    if (slot == unplaced) {
      slot = uint32_t(bundles.size());
      bundles.push_back(from_base ? b->bundles[k] : c->writer.bundles[k]);
    }
    // Rewritten in place, so c->chunks carries manifest bundle indices from here on.
    ch.bundle = slot;
  }
  release_fields rf = resolve_fields(o, b, c->replaced_build);

  manifest m{};
  // m only borrows pointers into o, rf, files, bundles and entries. All of these must live until
  // manifest_write and the frees below.
  m.release = const_cast<char*>(o->release_id.c_str());
  m.project = const_cast<char*>(rf.project.c_str());
  m.build = rf.build;
  m.marker = const_cast<char*>(rf.marker.c_str());
  m.created = rf.created;
  m.launch.cwd = const_cast<char*>(rf.cwd.c_str());
  m.launch.exe = const_cast<char*>(rf.exe.c_str());
  m.launch.exe_7acc = const_cast<char*>(rf.exe_7acc.c_str());
  m.launch.args = const_cast<char*>(rf.args.c_str());
  string_list_fill(&m.launch.block_while_running, rf.block);
  string_list_fill(&m.ignore, o->ignore);
  m.bundles = bundles.data();
  m.bundle_count = uint32_t(bundles.size());
  m.chunks = c->chunks.data();
  m.chunk_count = uint32_t(c->chunks.size());
  std::vector<manifest_file> entries(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    manifest_file& e = entries[i];
    e.path = const_cast<char*>(files[i].path.c_str());
    e.mode = files[i].mode;
    e.overlay = files[i].mode == file_mode_overlay ? const_cast<char*>(files[i].overlay.c_str()) : nullptr;
    e.size = files[i].size;
    memcpy(e.blake3, files[i].blake3, 32);
    e.nchunks = uint32_t(files[i].chunks.size());
    e.chunks = const_cast<uint32_t*>(files[i].chunks.data());
  }
  m.files = entries.data();
  m.file_count = uint32_t(entries.size());
  // The two string lists are freed whether or not the write succeeded.
  bool written = manifest_write(&m, manifest_level, out);
  string_list_free(&m.launch.block_while_running);
  string_list_free(&m.ignore);
  c->s->bundles = bundles.size();
  if (!written) {
    report_add(r, "the release does not fit the manifest format (a text over 65535 bytes or too many entries)");
    return false;
  }

  // Read it back as the launcher will before anything is published.
  manifest check{};
  // Parsing the written bytes back compares the counts and the release id. A mismatch refuses the
  // release before anything is signed or committed.
  int rc = manifest_parse(out->data, out->len, &check);
  bool same = rc == 0 && check.file_count == files.size() && check.chunk_count == c->chunks.size() &&
              check.bundle_count == bundles.size() && strcmp(check.release, o->release_id.c_str()) == 0;
  manifest_free(&check);
  if (!same) report_add(r, "the written manifest does not read back (result %d); nothing published", rc);
  return same;
}

// Adds warnings only: patterns without hits, an empty release and, when there is a base, files
// whose mode differs from the base's. A base mode above 2 is shown as "release".
void warn_about(const release_options* o, const cut_state* c, const std::vector<file_entry>& files,
                const std::vector<int>& seed_hits, const std::vector<int>& overlay_hits, publish_report* r) {
  for (size_t i = 0; i < o->seed.size(); i++)
    if (!seed_hits[i]) report_warn(r, "--seed '%s' matches no file", o->seed[i].c_str());
  for (size_t i = 0; i < o->overlay.size(); i++)
    if (!overlay_hits[i]) report_warn(r, "--overlay '%s=%s' matches no file", o->overlay[i].first.c_str(), o->overlay[i].second.c_str());
  if (files.empty()) report_warn(r, "the release has no files");
  if (!c->has_base) return;
  static const char* mode_names[] = {"release", "seed", "overlay"};
  for (const file_entry& f : files) {
    uint32_t i;
    if (!manifest_find_file(&c->base, f.path.c_str(), &i)) continue;
    uint8_t was = c->base.files[i].mode > 2 ? 0 : c->base.files[i].mode;
    if (was != f.mode)
      report_warn(r, "%s: was a %s file in the base release, now a %s file", f.path.c_str(), mode_names[was], mode_names[f.mode]);
  }
}

// Builds cwd/exe the way the comment on the exe line gives the launcher's fallback. For example,
// cwd Bin64 and exe Game.exe give Bin64/Game.exe. It warns when no release file has exactly that
// path.
void warn_launch(const release_fields& rf, const std::vector<file_entry>& files, publish_report* r) {
  std::string exe = rf.exe.empty() ? "Game.exe" : rf.exe;   // the launcher's own fallback
  std::string path = rf.cwd.empty() ? exe : rf.cwd + "/" + exe;
  for (const file_entry& f : files)
    if (f.path == path) return;
  report_warn(r, "the launch executable %s is not a file of the release", path.c_str());
}

// Joins a running compression thread first, since that thread still uses the contexts and the
// inflight batch. It then abandons the bundle writer and frees the contexts and the chunk map, and
// frees the base manifest only if one was loaded.
void cut_state_free(cut_state* c) {
  if (c->inflight_running) c->inflight_thread.join();
  c->inflight_running = false;
  bundle_writer_abandon(&c->writer);
  for (ZSTD_CCtx*& x : c->comp.ctx) {
    ZSTD_freeCCtx(x);
    x = nullptr;
  }
  id_map_free(&c->chunk_map);
  if (c->has_base) manifest_free(&c->base);
}

// Cuts every file and fills files; the new bundles land in the stage. 0 or 1.
int cut_files(cut_state* c, const std::vector<source_file>& sources, std::vector<file_entry>* files, publish_report* r) {
  const release_options* o = c->o;
  std::vector<int> seed_hits(o->seed.size()), overlay_hits(o->overlay.size());
  // Totals come from the scan before any file is read, so the progress line has a fixed total.
  for (const source_file& sf : sources) c->total_bytes += sf.size;
  c->files_total = sources.size();
  progress_begin(&c->progress, "release", o->quiet);
  for (const source_file& sf : sources) {
    file_entry f;
    f.path = sf.rel;
    choose_mode(o, sf.rel, &f, &seed_hits, &overlay_hits);
    std::string full = source_path(o->source.c_str(), sf.rel);
    // file_chunks gathers this file's chunk indices through on_chunk and is copied into the entry
    // once the file is cut.
    c->file_chunks.clear();
    if (!chunk_file(full.c_str(), on_chunk, c, f.blake3, &f.size)) {
      report_add(r, "%s: cannot be read", sf.rel.c_str());
      return 1;
    }
    // on_chunk only records a write failure so that chunking can end. It becomes a refusal here,
    // after the file during which it happened.
    if (c->write_failed) {
      report_add(r, "%s: cannot write a bundle: %s", c->writer.folder.c_str(), win32_error_text());
      return 1;
    }
    uint64_t size = 0, mtime = 0;
    // After cutting, the size and modification time must still match the scan, and the hashed byte
    // count must equal the scanned size. A file that changed while it was read therefore refuses
    // the whole release.
    if (!file_stat(full.c_str(), &size, &mtime) || size != sf.size || mtime != sf.mtime_ns || f.size != sf.size) {
      report_add(r, "%s: changed or could not be read whole while being published; publish from a folder nothing writes to",
                 sf.rel.c_str());
      return 1;
    }
    f.chunks = c->file_chunks;
    files->push_back(std::move(f));
    c->done_bytes += sf.size;
    c->files_done++;
  }
  // The order matters: rotate sends the last partial batch, wait places it, and only then may the
  // writer finish its bundles.
  if (!rotate_batch(c) || !wait_inflight(c) || !bundle_writer_finish(&c->writer)) {
    report_add(r, "%s: cannot write a bundle", c->writer.folder.c_str());
    return 1;
  }
  char detail[64];
  snprintf(detail, sizeof detail, "%llu files", (unsigned long long)c->files_done);
  progress_end(&c->progress, c->done_bytes, c->total_bytes, detail);
  warn_about(o, c, *files, seed_hits, overlay_hits, r);
  // The warnings are added after all files are cut and leave the result at 0.
  warn_launch(resolve_fields(o, c->has_base ? &c->base : nullptr, c->replaced_build), *files, r);
  return 0;
}

// Everything goes into the stage first: the bundles while cutting, then the manifest and its
// signature. stage_commit then moves them into the output tree. The flag given with each item is
// false for bundles and follows --force for the manifest and its signature.
int publish_cut(cut_state* c, const publish_key* k, stage* st, publish_report* r) {
  const release_options* o = c->o;
  std::vector<source_file> sources;
  if (source_scan(o->source.c_str(), o->ignore, &sources, r) != 0) return 1;
  std::vector<file_entry> files;
  files.reserve(sources.size());
  // The writer puts bundles straight into the stage's bundles folder while files are cut.
  bundle_writer_init(&c->writer, stage_path(st, "bundles"), o->bundle_size);
  if (!make_dirs(c->writer.folder.c_str())) {
    report_add(r, "%s: cannot create folder", c->writer.folder.c_str());
    return 1;
  }
  if (cut_files(c, sources, &files, r) != 0) return 1;

  byte_buf bytes{};
  if (!make_manifest(c, files, &bytes, r)) {
    buf_free(&bytes);
    return 1;
  }
  std::string rel = "manifests/" + o->release_id + ".manifest";
  // The signature covers exactly the bytes written, so the manifest and its .sig always form a
  // pair.
  bool ok = make_dirs(stage_path(st, "manifests").c_str()) &&
            write_file_atomic(stage_path(st, rel).c_str(), bytes.data, bytes.len) &&
            key_write_signature(k, bytes.data, bytes.len, stage_path(st, rel + ".sig").c_str());
  buf_free(&bytes);
  if (!ok) {
    report_add(r, "%s: cannot write the manifest", stage_path(st, rel).c_str());
    return 1;
  }
  std::vector<stage_item> items;
  // Only bundles written by this run are committed; the base's bundles were found in out/bundles
  // before cutting.
  for (const manifest_bundle& b : c->writer.bundles) {
    items.push_back({"bundles/" + bundle_file_name(b.id), false});
    c->s->new_bundles.push_back(bundle_file_name(b.id));
  }
  items.push_back({rel, o->force});
  items.push_back({rel + ".sig", o->force});
  if (stage_commit(st, items, r) != 0) return 1;
  // The file, byte and chunk totals and the manifest path are set only after the commit succeeds.
  c->s->files = files.size();
  c->s->bytes = c->total_bytes;
  c->s->chunks = c->chunks.size();
  c->s->manifest_path = o->out + "/" + rel;
  return 0;
}

}  // namespace

// Accepts 1 to 128 characters, no leading dot, and only ASCII letters, digits, '.', '_' and '-'.
// For example, "v1.2-beta" passes, while ".hidden" and "a/b" fail.
bool publish_name_ok(const char* name) {
  size_t n = strlen(name);
  if (n == 0 || n > 128 || name[0] == '.') return false;
  for (size_t i = 0; i < n; i++) {
    char ch = name[i];
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

// Refusals that need no work come first: option problems, an output folder inside the source, and
// an existing manifest without --force. Then the replaced build and the base release are read,
// every base bundle must be present in out, and the cut runs in a new stage.
int release_publish(const release_options* o, const publish_key* k, release_summary* s, publish_report* r) {
  *s = release_summary{};
  if (!check_options(o, r)) return 1;
  if (out_inside_source(o->source, o->out)) {
    report_add(r, "%s: the output folder lies inside the source folder %s", o->out.c_str(), o->source.c_str());
    return 1;
  }
  std::string manifest_rel = o->out + "/manifests/" + o->release_id + ".manifest";
  if (!o->force && file_exists(manifest_rel.c_str())) {
    report_add(r, "%s: release %s is already published (--force replaces it)", manifest_rel.c_str(), o->release_id.c_str());
    return 1;
  }
  cut_state c{};
  c.o = o;
  c.s = s;
  c.comp.level = o->level;
  // Zero means one thread per hardware thread, with 1 when hardware_concurrency reports 0.
  c.comp.threads = o->threads > 0 ? o->threads : int(std::max(1u, std::thread::hardware_concurrency()));
  id_map_init(&c.chunk_map);
  manifest replaced{};
  // An unreadable replaced manifest is passed over and leaves replaced_build at 0; only its build
  // is kept.
  if (o->force && manifest_read(manifest_rel.c_str(), &replaced) == 0) {
    c.replaced_build = replaced.build;
    manifest_free(&replaced);
  }
  if (!o->base.empty()) {
    int rc = manifest_read(o->base.c_str(), &c.base);
    if (rc != 0) {
      report_add(r, "%s: not a readable release manifest (result %d)", o->base.c_str(), rc);
      cut_state_free(&c);
      return 1;
    }
    c.has_base = true;
    // Every bundle of the base release must already be published, whole, in the output tree.
    if (!bundles_present(o->out, &c.base, nullptr, r)) {
      cut_state_free(&c);
      return 1;
    }
  }
  stage st;
  if (stage_create(&st, o->out.c_str(), r) != 0) {
    cut_state_free(&c);
    return 1;
  }
  // The cut state is freed and the stage discarded after every cut, whether it succeeded or
  // failed.
  int rc = publish_cut(&c, k, &st, r);
  cut_state_free(&c);
  stage_discard(&st);
  return rc;
}
