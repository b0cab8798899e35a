// The chunk downloader against real HTTP servers and a real chunk store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/file.h"
#include "kit/mem.h"
#include "release/hash.h"
#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "transfer/download.h"
#include "transfer/http.h"
#include "transfer/test_release.h"

namespace {

// ---------- merging wanted chunks into range jobs ----------

struct layout_chunk {
  // Index of the bundle the chunk lives in.
  uint32_t bundle;
  uint64_t offset;
  // Copied into manifest_chunk::comp; in the expectations below, a job's last byte is offset +
  // comp − 1.
  uint32_t comp;
};

// A plain copy of a range_job for comparison: the bundle, the inclusive byte span first..last, and
// the chunk indexes in the job's own order.
struct job_shape {
  uint32_t bundle;
  uint64_t first, last;
  std::vector<uint32_t> chunks;
  // The defaulted equality lets EXPECT_EQ compare vectors of jobs; operator<< below prints them on
  // failure.
  bool operator==(const job_shape&) const = default;
};

std::ostream& operator<<(std::ostream& o, const job_shape& j) {
  o << "{b" << j.bundle << " " << j.first << "-" << j.last << " [";
  for (uint32_t c : j.chunks) o << c << " ";
  return o << "]}";
}

// Jobs for a manifest of the given chunk layout, all of them wanted in the given order.
std::vector<job_shape> jobs_for(const std::vector<layout_chunk>& layout, std::vector<uint32_t> wanted = {}) {
  // Only bundle, offset and comp are set; every other chunk field stays zero.
  std::vector<manifest_chunk> chunks;
  for (const layout_chunk& l : layout) {
    manifest_chunk c = {};
    c.bundle = l.bundle;
    c.offset = l.offset;
    c.comp = l.comp;
    chunks.push_back(c);
  }
  // A manifest whose only content is the chunk table; the chunks vector must outlive
  // range_jobs_build.
  manifest m = {};
  m.chunks = chunks.data();
  m.chunk_count = (uint32_t)chunks.size();
  // An empty wanted list means every chunk, in index order.
  if (wanted.empty())
    for (uint32_t i = 0; i < chunks.size(); i++) wanted.push_back(i);
  range_job* jobs = nullptr;
  size_t n = range_jobs_build(&m, wanted.data(), wanted.size(), &jobs);
  std::vector<job_shape> out;
  for (size_t i = 0; i < n; i++)
    out.push_back({jobs[i].bundle, jobs[i].first, jobs[i].last,
                   std::vector<uint32_t>(jobs[i].chunks, jobs[i].chunks + jobs[i].count)});
  // The jobs are copied out first, then freed with range_jobs_free.
  range_jobs_free(jobs, n);
  return out;
}

const uint32_t MiB = 1048576;

TEST(range_jobs, a_gap_of_256_KiB_is_fetched_one_more_byte_is_not) {
  // The first chunk ends at 999 and the second starts at 263144, a gap of 263144 − 1000 = 262144
  // bytes, exactly 256 KiB. Both go in one job ending at 264143. At 263145 the gap is one byte
  // longer and they split.
  EXPECT_EQ(jobs_for({{0, 0, 1000}, {0, 263144, 1000}}), (std::vector<job_shape>{{0, 0, 264143, {0, 1}}}));
  EXPECT_EQ(jobs_for({{0, 0, 1000}, {0, 263145, 1000}}),
            (std::vector<job_shape>{{0, 0, 999, {0}}, {0, 263145, 264144, {1}}}));
}

TEST(range_jobs, no_merged_range_exceeds_8_MiB) {
  std::vector<layout_chunk> nine;
  // Nine touching 1 MiB chunks.
  for (uint32_t i = 0; i < 9; i++) nine.push_back({0, (uint64_t)i * MiB, MiB});
  std::vector<job_shape> jobs = jobs_for(nine);
  ASSERT_EQ(jobs.size(), 2u);
  // Eight of them fill the 8 MiB cap exactly; the ninth starts a new job.
  EXPECT_EQ(jobs[0], (job_shape{0, 0, 8ull * MiB - 1, {0, 1, 2, 3, 4, 5, 6, 7}}));
  EXPECT_EQ(jobs[1], (job_shape{0, 8ull * MiB, 9ull * MiB - 1, {8}}));
  // The gap counts towards the length.
  EXPECT_EQ(jobs_for({{0, 0, 4 * MiB}, {0, 4 * MiB + 1, 4 * MiB}}).size(), 2u);
  EXPECT_EQ(jobs_for({{0, 0, 4 * MiB}, {0, 4 * MiB, 4 * MiB}}).size(), 1u);
  // A chunk longer than the cap still gets a request of its own.
  EXPECT_EQ(jobs_for({{0, 0, 100}, {0, 100, 9 * MiB}, {0, 9 * MiB + 100, 100}}),
            (std::vector<job_shape>{{0, 0, 99, {0}}, {0, 100, 9ull * MiB + 99, {1}}, {0, 9ull * MiB + 100, 9ull * MiB + 199, {2}}}));
}

TEST(range_jobs, bundles_never_share_a_range_and_order_is_bundle_then_offset) {
  // Chunks 0 to 4 are listed out of order. Sorted by bundle, then offset, bundle 0 holds chunks 1
  // (at 0), 4 (at 50, inside chunk 1) and 3 (at 100), spanning 0 to 199. Bundle 1 holds 2 (at 0)
  // and 0 (at 500); their 400-byte gap merges into 0 to 599.
  std::vector<layout_chunk> layout = {{1, 500, 100}, {0, 0, 100}, {1, 0, 100}, {0, 100, 100}, {0, 50, 10}};
  EXPECT_EQ(jobs_for(layout, {0, 1, 2, 3, 4}),
            (std::vector<job_shape>{{0, 0, 199, {1, 4, 3}}, {1, 0, 599, {2, 0}}}));
  // Adjacent bytes of two bundles stay apart.
  EXPECT_EQ(jobs_for({{0, 0, 100}, {1, 100, 100}}).size(), 2u);
}

// ---------- download_chunks ----------

struct progress_log {
  // record_progress can run on several download threads at once.
  std::mutex lock;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  std::atomic<int32_t>* stop_after_first = nullptr;   // set to 1 by the first call
  std::function<void()> before_stop;                   // runs first when given
};

// Fits the progress slot of download_options, with the progress_log as context. Under the lock,
// before_stop runs before stop_after_first is set, so a slow before_stop delays the stop.
void record_progress(uint64_t done, uint64_t total, void* context) {
  progress_log* p = (progress_log*)context;
  std::lock_guard<std::mutex> guard(p->lock);
  p->calls.push_back({done, total});
  if (p->before_stop) p->before_stop();
  if (p->stop_after_first) p->stop_after_first->store(1);
}

// Each test gets an empty chunk store in its own temp folder and a script_server; rel is filled by
// build() and served by serve().
struct download_test : ::testing::Test {
  temp_dir dir;
  // A std::list keeps earlier temp_dirs at the same address as more are added.
  std::list<temp_dir> more_dirs;   // outlive the store, which TearDown closes
  chunk_store store = {};
  script_server server;
  test_release rel;
  double saved_scale = 1;
  // Only the shared-limit test sets this; the others pass 0.
  uint64_t rate_limit = 0;   // download_options::rate_limit of download()

  void SetUp() override {
    ASSERT_FALSE(server.url.empty());
    ASSERT_EQ(store_open(&store, (dir / "cache").c_str()), 0);
    // Scaled to 0.02 for the test; the saved value is put back in TearDown.
    saved_scale = http_wait_scale.load();
    http_wait_scale = 0.02;
    // Called in both SetUp and TearDown, so no test starts with host state left behind by another.
    http_forget_hosts();
  }
  void TearDown() override {
    store_close(&store);
    http_wait_scale = saved_scale;
    http_forget_hosts();
  }

  // An empty store in a folder of its own.
  void fresh_store() {
    // The current store is closed first; the new folder goes into more_dirs so it lives until the
    // fixture ends.
    store_close(&store);
    more_dirs.emplace_back();
    ASSERT_EQ(store_open(&store, (more_dirs.back() / "cache").c_str()), 0);
  }
  // Bundles of `per_bundle` chunks (sizes vary; small gaps between some).
  void build(uint32_t bundles, uint32_t per_bundle) {
    // Chunk k of bundle b gets 20000 + 7919 × ((b × per_bundle + k) mod 13), between 20000 and
    // 115028. Every third chunk of a bundle (k mod 3 = 2) also gets 500.
    for (uint32_t b = 0; b < bundles; b++)
      for (uint32_t k = 0; k < per_bundle; k++) release_add_chunk(&rel, b, 20000 + 7919 * ((b * per_bundle + k) % 13), k % 3 == 2 ? 500 : 0);
  }
  // Each bundle's bytes are served at prefix plus its release path, the path the downloader
  // appends to a base URL.
  void serve(script_server* s, const std::string& prefix) {
    for (uint32_t b = 0; b < rel.bundles.size(); b++) s->put(prefix + release_bundle_path(rel, b), rel.files[b]);
  }
  std::vector<uint32_t> all_chunks() const {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < rel.chunks.size(); i++) v.push_back(i);
    return v;
  }
  std::vector<uint32_t> chunks_of(uint32_t b) const {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < rel.chunks.size(); i++)
      if (rel.chunks[i].bundle == b) v.push_back(i);
    return v;
  }
  // Builds download_options from the test's fields. The return codes seen below are 0 done, 1
  // failed, 5 no base URL and 6 stopped.
  int download(const std::vector<uint32_t>& wanted, std::vector<std::string> urls, int32_t threads = 4,
               const std::atomic<int32_t>* stop = nullptr, progress_log* progress = nullptr) {
    // bases point into urls, which this call owns, so they stay valid for the whole download.
    std::vector<const char*> bases;
    for (const std::string& u : urls) bases.push_back(u.c_str());
    download_options o = {threads, stop, progress ? record_progress : nullptr, progress, rate_limit};
    return download_to_store(&rel.m, wanted.data(), wanted.size(), bases.data(), bases.size(), &store, &o);
  }
  // True when the store has chunk i, looked up by id.
  bool stored(uint32_t i) const { return store_find(&store, rel.chunks[i].id, nullptr); }
  // The chunks now in the store, verified by reading them back.
  std::set<uint32_t> stored_set() {
    std::set<uint32_t> s;
    // One buffer of chunk_max_size holds any chunk read back.
    std::vector<uint8_t> out(chunk_max_size);
    for (uint32_t i = 0; i < rel.chunks.size(); i++) {
      store_entry e;
      if (!store_find(&store, rel.chunks[i].id, &e)) continue;
      EXPECT_EQ(store_read(&store, &e, out.data(), out.size()), 0) << "chunk " << i;
      // The first e.raw bytes read back must equal the chunk's raw bytes.
      EXPECT_EQ(std::string((const char*)out.data(), e.raw), release_chunk_raw(rel, i));
      s.insert(i);
    }
    return s;
  }
  std::string bundle_url(const std::string& base, uint32_t b) const { return base + release_bundle_path(rel, b); }
};

// Sets make results comparable regardless of order and duplicates.
std::set<uint32_t> set_of(const std::vector<uint32_t>& v) { return std::set<uint32_t>(v.begin(), v.end()); }

TEST_F(download_test, nothing_wanted_or_nothing_missing_asks_nothing) {
  build(1, 4);
  serve(&server, "/b");
  log_capture log;
  // With nothing wanted, an empty URL list is no error and nothing is logged.
  EXPECT_EQ(download({}, {}), 0);
  EXPECT_TRUE(log.lines().empty());
  // A wanted chunk with no URL gives 5 and exactly one log line.
  EXPECT_EQ(download({0}, {}), 5);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"no bundle URL configured"});

  ASSERT_EQ(download({0, 1}, {server.url + "/b"}), 0);
  size_t requests = server.hits().size();
  log_capture quiet;
  // Stored chunks are skipped, and repeating 1 does not matter: no request and no log line.
  EXPECT_EQ(download({1, 0, 1}, {server.url + "/b"}), 0);
  EXPECT_EQ(server.hits().size(), requests);
  EXPECT_TRUE(quiet.lines().empty()) << quiet.joined();
}

TEST_F(download_test, fetches_merged_ranges_and_stores_every_wanted_chunk) {
  build(3, 10);
  serve(&server, "/b");
  std::vector<uint32_t> wanted;
  for (uint32_t i = 0; i < rel.chunks.size(); i++)
    if (i % 4 != 1) wanted.push_back(i);
  range_job* jobs = nullptr;
  size_t job_count = range_jobs_build(&rel.m, wanted.data(), wanted.size(), &jobs);
  uint64_t total = 0;
  // total is the sum of the inclusive range lengths, which the summary line reports in MiB.
  for (size_t i = 0; i < job_count; i++) total += jobs[i].last - jobs[i].first + 1;
  range_jobs_free(jobs, job_count);

  log_capture log;
  progress_log progress;
  ASSERT_EQ(download(wanted, {server.url + "/b"}, 4, nullptr, &progress), 0) << log.joined();
  // The single expected log line is built from the wanted count, the job count and total.
  char summary[128];
  snprintf(summary, sizeof summary, "download: %zu chunks in %zu range requests, %.1f MiB", wanted.size(), job_count,
           (double)total / 1048576.0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{summary});
  EXPECT_EQ(stored_set(), set_of(wanted));
  // One request per job: all chunks of a range arrive in one answer.
  EXPECT_EQ(server.hits().size(), job_count);
  ASSERT_EQ(progress.calls.size(), job_count);
  uint64_t most = 0;
  // One progress call per job; total stays fixed, and the largest done value reaches it.
  for (auto [done, all] : progress.calls) {
    EXPECT_EQ(all, total);
    most = std::max(most, done);
  }
  EXPECT_EQ(most, total);
}

TEST_F(download_test, a_failing_base_url_is_left_for_the_next_which_becomes_preferred) {
  build(3, 4);
  script_server good;
  serve(&good, "/b");
  std::string bad_base = server.url + "/b";   // knows no bundles: 404
  log_capture log;
  // One thread, so bundles are fetched in turn.
  ASSERT_EQ(download(all_chunks(), {bad_base, good.url + "/b"}, 1), 0) << log.joined();
  EXPECT_EQ(server.hits().size(), 1u);   // once: 404 ends the attempts, and then the second is preferred
  // Three bundles, one range each, all from the good server.
  EXPECT_EQ(good.hits().size(), 3u);
  // The failure is logged once.
  EXPECT_EQ(log.count("download failed: " + bad_base + "/"), 1u) << log.joined();
  EXPECT_EQ(stored_set(), set_of(all_chunks()));
}

TEST_F(download_test, a_second_pass_over_the_base_urls_follows_a_failed_first) {
  build(1, 3);
  serve(&server, "/b");
  // The first three requests for bundle 0 are dropped; the fourth is answered.
  script_reply silent;
  silent.hang_up = true;
  silent.times = 3;
  server.set("/b" + release_bundle_path(rel, 0), silent);
  log_capture log;
  EXPECT_EQ(download(all_chunks(), {server.url + "/b"}), 0) << log.joined();
  // Four hits: three hang-ups use up the first pass, then one success on the second pass over the
  // same URL.
  EXPECT_EQ(server.hits().size(), 4u);
  // Only the first pass logs a failure.
  EXPECT_EQ(log.count("download failed: "), 1u);
  EXPECT_EQ(stored_set(), set_of(all_chunks()));
}

// A bad chunk fails its range (fetched again from the next base URL); the chunks before it in the
// range verified one by one and are kept, nothing after it is.
TEST_F(download_test, one_bad_chunk_fails_its_range_and_only_verified_chunks_are_stored) {
  struct {
    const char* name;
    uint32_t bad_chunk;        // in bundle 1
    bool header;               // corrupt the frame's magic, else its content
    const char* message;
  } cases[] = {
      {"content", 1, false, "downloaded chunk hash mismatch (offset %llu, comp %u)"},
      {"frame header", 2, true, "downloaded chunk does not decompress (offset %llu, comp %u)"},
  };
  build(2, 4);
  for (const auto& c : cases) {
    fresh_store();
    script_server s;
    serve(&s, "/b");
    const manifest_chunk& bad = rel.chunks[chunks_of(1)[c.bad_chunk]];
    uint64_t first = rel.chunks[chunks_of(1)[0]].offset;
    script_reply corrupt;
    // corrupt_at counts from the start of the range, which begins at bundle 1's first chunk. It
    // points at the bad frame's first byte for the header case, and at its middle otherwise.
    corrupt.corrupt_at = (int64_t)(bad.offset - first + (c.header ? 0 : bad.comp / 2));
    s.set("/b" + release_bundle_path(rel, 1), corrupt);

    log_capture log;
    // Two threads; bundle 0 succeeds, so the result 1 comes from bundle 1 alone.
    EXPECT_EQ(download(all_chunks(), {s.url + "/b"}, 2), 1) << c.name;
    auto expected = set_of(chunks_of(0));
    for (uint32_t k = 0; k < c.bad_chunk; k++) expected.insert(chunks_of(1)[k]);
    EXPECT_EQ(stored_set(), expected) << c.name;
    char line[160];
    snprintf(line, sizeof line, c.message, (unsigned long long)bad.offset, bad.comp);
    EXPECT_EQ(log.count(line), 2u) << c.name << "\n" << log.joined();   // once per pass
    // The range runs to the last byte of bundle 1, since every chunk is wanted.
    uint64_t last = rel.files[1].size() - 1;
    snprintf(line, sizeof line, "bad data from %s [%llu-%llu], retrying", (s.url + "/b" + release_bundle_path(rel, 1)).c_str(),
             (unsigned long long)first, (unsigned long long)last);
    EXPECT_EQ(log.count(line), 2u) << c.name << "\n" << log.joined();
  }
}

TEST_F(download_test, bad_servers_store_nothing_unverified) {
  build(1, 3);
  struct {
    const char* name;
    script_reply reply;
    size_t requests;            // two passes over one base URL
  } cases[] = {
      {"not found", {.status = 404}, 2},
      {"forbidden", {.status = 403}, 2},
      {"server error", {.status = 500}, 6},
      {"more bytes than asked", {.extra_bytes = 1000}, 6},
      {"cut short", {.truncate_to = 100}, 6},
      {"no answer", {.hang_up = true}, 6},
  };
  // 404 and 403 end a pass after one request; 500, extra bytes, a short body and a hang-up are
  // each tried three times per pass.
  for (const auto& c : cases) {
    fresh_store();
    script_server s;
    serve(&s, "/b");
    s.set("/b" + release_bundle_path(rel, 0), c.reply);
    log_capture log;
    // Only the last two chunks: a whole-file answer is longer than the range.
    EXPECT_EQ(download({1, 2}, {s.url + "/b"}), 1) << c.name;
    EXPECT_EQ(s.hits().size(), c.requests) << c.name;
    EXPECT_EQ(log.count("download failed: "), 2u) << c.name << "\n" << log.joined();
    // Whatever part of an answer arrived, nothing is stored.
    EXPECT_TRUE(stored_set().empty()) << c.name;
  }
}

// A server that answers ranges with whole bundles: the asked ranges are cut out of them, and the
// host is asked for whole files from then on. A bundle over the bundle ceiling fails over at once.
TEST_F(download_test, a_200_to_a_range_is_sliced_or_fails_over_at_once) {
  build(2, 3);
  serve(&server, "/b");
  script_reply whole;
  // ignore_range makes the server answer with the whole bundle instead of the asked range.
  whole.ignore_range = true;
  server.set("/b" + release_bundle_path(rel, 0), whole);
  server.set("/b" + release_bundle_path(rel, 1), whole);
  log_capture log;
  // Bundle 0 entirely; bundle 1 from its second chunk on.
  std::vector<uint32_t> wanted = chunks_of(0);
  wanted.push_back(chunks_of(1)[1]);
  wanted.push_back(chunks_of(1)[2]);
  // One thread, so bundle 0 is asked first, with a range, and its whole-file answer shows the
  // server's habit.
  EXPECT_EQ(download(wanted, {server.url + "/b"}, 1), 0) << log.joined();
  EXPECT_EQ(stored_set(), set_of(wanted));
  EXPECT_EQ(log.count("download failed"), 0u) << log.joined();
  // The habit is logged once, not once per bundle.
  EXPECT_EQ(log.count("answers byte ranges with whole files"), 1u) << log.joined();
  std::vector<script_hit> hits = server.hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].range, "") << "whole files from then on";

  // A whole bundle longer than the ceiling: one request, then the next base URL.
  fresh_store();
  script_server huge, good;
  serve(&good, "/b");
  script_reply endless;
  // filler makes the answer one byte longer than bundle_ceiling.
  endless.filler = (int64_t)bundle_ceiling + 1;
  huge.set("/b" + release_bundle_path(rel, 1), endless);
  EXPECT_EQ(download({chunks_of(1)[1]}, {huge.url + "/b", good.url + "/b"}), 0);
  // One request to huge, with no retry, before good serves the chunk.
  EXPECT_EQ(huge.count("/b" + release_bundle_path(rel, 1)), 1u);
  EXPECT_EQ(stored_set(), set_of({chunks_of(1)[1]}));
}

// A stop during a range that trickles in ends it at once: stopped, not failed, nothing stored.
TEST_F(download_test, a_stop_request_ends_a_running_range_at_once) {
  build(1, 3);
  serve(&server, "/b");
  script_reply trickle;
  // drip_ms 200 sends the answer slowly.
  trickle.drip_ms = 200;
  server.set("/b" + release_bundle_path(rel, 0), trickle);
  std::atomic<int32_t> stop{0};
  // Stops after 300 ms, while the first range is still arriving.
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = 1;
  });
  log_capture log;
  auto start = std::chrono::steady_clock::now();
  // 6 means stopped; a second base URL is given so that a failover would show up as a second hit.
  EXPECT_EQ(download(all_chunks(), {server.url + "/b", server.url + "/b"}, 1, &stop), 6);
  stopper.join();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0)
      << "the trickle would take many minutes";
  EXPECT_EQ(server.hits().size(), 1u) << "no second attempt, no second base URL";
  EXPECT_EQ(log.count("download failed"), 0u) << log.joined();
  // Bytes that did arrive are not stored.
  EXPECT_TRUE(stored_set().empty());
}

TEST_F(download_test, a_stop_request_starts_no_more_ranges) {
  build(3, 2);
  serve(&server, "/b");
  std::atomic<int32_t> stop{1};
  // A stop set before the call gives 6 without a single request.
  EXPECT_EQ(download(all_chunks(), {server.url + "/b"}, 4, &stop), 6);
  EXPECT_EQ(server.hits().size(), 0u);

  // Asked during the first range (one thread): that range is stored, the others never start.
  stop = 0;
  progress_log progress;
  progress.stop_after_first = &stop;
  // One thread, and record_progress sets stop as the first range finishes, so the other two
  // bundles never start.
  EXPECT_EQ(download(all_chunks(), {server.url + "/b"}, 1, &stop, &progress), 6);
  EXPECT_EQ(server.hits().size(), 1u);
  EXPECT_EQ(stored_set(), set_of(chunks_of(0)));
}

TEST_F(download_test, a_failed_range_outweighs_a_stop_request) {
  build(2, 2);
  serve(&server, "/b");
  script_reply missing;
  missing.status = 404;
  std::string failing = "/b" + release_bundle_path(rel, 1);
  // Bundle 1 answers 404 on every pass.
  server.set(failing, missing);
  std::atomic<int32_t> stop{0};
  progress_log progress;
  progress.stop_after_first = &stop;
  // The stop comes once bundle 1 has failed on both passes (a stop during its range would end it
  // as stopped, not failed).
  log_capture log;
  // Runs inside the progress call for bundle 0's finished range, holding the progress lock. It
  // waits until both passes over bundle 1 have logged their failure, then gives that thread 50 ms
  // more before the stop is set.
  progress.before_stop = [&] {
    while (log.count("download failed: " + server.url + failing) < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // Two threads, so both bundles run side by side; the failure wins over the later stop, giving 1,
  // not 6.
  EXPECT_EQ(download(all_chunks(), {server.url + "/b"}, 2, &stop, &progress), 1);
  // The stop was really requested.
  EXPECT_EQ(stop.load(), 1);
  EXPECT_EQ(stored_set(), set_of(chunks_of(0)));
}

TEST_F(download_test, unusable_chunk_entries_are_refused_before_any_request) {
  build(1, 2);
  serve(&server, "/b");
  struct {
    const char* name;
    void (*spoil)(manifest_chunk*);
  } cases[] = {
      {"empty", [](manifest_chunk* c) { c->comp = 0; }},
      {"4 GiB long", [](manifest_chunk* c) { c->comp = 0xFFFFFFFFu; }},
      {"raw above the chunk limit", [](manifest_chunk* c) { c->raw = chunk_max_size + 1; }},
      {"no such bundle", [](manifest_chunk* c) { c->bundle = 7; }},
      {"offset at the end of the range", [](manifest_chunk* c) { c->offset = UINT64_MAX - 10; }},
      {"offset beyond a signed range", [](manifest_chunk* c) { c->offset = (uint64_t)INT64_MAX; }},
  };
  // Each case spoils only chunk 1 and restores it afterwards, so chunk 0 stays valid.
  for (const auto& c : cases) {
    manifest_chunk saved = rel.chunks[1];
    c.spoil(&rel.chunks[1]);
    log_capture log;
    // Chunk 0 is valid, yet the whole download is refused.
    EXPECT_EQ(download({0, 1}, {server.url + "/b"}), 1) << c.name;
    EXPECT_EQ(log.count("download: unusable chunk entry 1 "), 1u) << c.name << "\n" << log.joined();
    rel.chunks[1] = saved;
  }
  log_capture log;
  // build made only chunks 0 and 1, so index 2 has no entry at all.
  EXPECT_EQ(download({0, 2}, {server.url + "/b"}), 1);
  EXPECT_EQ(log.count("download: unusable chunk entry 2 "), 1u);
  // No case reached the server.
  EXPECT_EQ(server.hits().size(), 0u);
  EXPECT_TRUE(stored_set().empty());
}

TEST_F(download_test, a_store_that_cannot_write_fails_the_download) {
  build(1, 2);
  serve(&server, "/b");
  // A file where the bundles folder should be: no bundle can be created.
  remove_tree(store.bundles_dir);
  write_text_file(store.bundles_dir, "in the way");
  EXPECT_EQ(download(all_chunks(), {server.url + "/b"}), 1);
  // The one answer arrives before the store fails, and that failure is not retried.
  EXPECT_EQ(server.hits().size(), 1u);
}

// Eight threads share one limit: together they take at least the time the limit allows for the
// bytes (less the bucket's tenth of a second), never an eighth of it. Only this floor is asserted;
// a busy machine may take longer.
TEST_F(download_test, one_rate_limit_is_shared_by_every_thread) {
  build(8, 4);
  serve(&server, "/b");
  uint64_t bytes = 0;
  for (const std::string& f : rel.files) bytes += f.size();
  rate_limit = bytes / 2;   // two seconds' worth
  progress_log progress;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(download(all_chunks(), {server.url + "/b"}, 8, nullptr, &progress), 0);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(stored_set().size(), rel.chunks.size());
  EXPECT_GT(progress.calls.size(), 4u) << "the ranges ran on several threads";
  // 1.5 s leaves room below the two seconds for the bucket's tenth and timing slack.
  EXPECT_GE(took, 1.5) << bytes << " bytes at " << rate_limit << " bytes/s";
  EXPECT_LT(took, 60.0);
}

TEST_F(download_test, many_ranges_on_many_threads_from_nginx) {
  nginx_server nginx;
  // Skips when no nginx could be started; nginx.why gives the reason.
  if (nginx.url.empty()) GTEST_SKIP() << nginx.why;
  build(12, 24);
  release_write(rel, nginx.root + "/bundles");
  std::vector<uint32_t> wanted;
  for (uint32_t i = 0; i < rel.chunks.size(); i++)
    if (i % 5 != 0 && i % 7 != 3) wanted.push_back(i);
  range_job* jobs = nullptr;
  size_t job_count = range_jobs_build(&rel.m, wanted.data(), wanted.size(), &jobs);
  uint64_t total = 0;
  for (size_t i = 0; i < job_count; i++) total += jobs[i].last - jobs[i].first + 1;
  range_jobs_free(jobs, job_count);

  log_capture log;
  ASSERT_EQ(download(wanted, {nginx.url + "/bundles"}, 8), 0) << log.joined();
  EXPECT_EQ(stored_set(), set_of(wanted));
  // Without an access log, only the stored chunks are checked.
  if (nginx.access_log.empty()) return;
  std::vector<nginx_log_entry> entries = nginx.log_entries(job_count);
  EXPECT_EQ(entries.size(), job_count);
  uint64_t body_bytes = 0;
  for (const nginx_log_entry& e : entries) {
    // Every request must be answered 206, so nginx served each range as asked.
    EXPECT_EQ(e.status, 206);
    body_bytes += e.body_bytes;
  }
  // The body bytes summed over the log equal the ranges' inclusive lengths, so nothing more was
  // sent.
  EXPECT_EQ(body_bytes, total);
}

}  // namespace
