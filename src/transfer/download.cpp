/*
 * Fetches manifest chunks from remote bundle files with HTTP range requests, verifies each one and
 * hands it to a sink. download_chunks drops chunks the sink already has and refuses unusable
 * entries. range_jobs_build groups the rest into jobs, each a byte span of one bundle, and these
 * run on workers sharing a download_state: failure flag, progress count, preferred URL and rate
 * limit. range_fetch makes up to two passes over the base URLs, and range_body_visit decompresses
 * and hashes every chunk of a body before passing it on. download_to_store points the sink at a
 * chunk_store guarded by a lock.
 */
#include "transfer/download.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kit/lock.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/workers.h"
#include "release/hash.h"
#include "transfer/http.h"
#include "transfer/rate_limit.h"

namespace {

// Shared by the download threads of one download_chunks call.
struct download_state {
  const manifest* m;
  const char* const* urls;
  size_t url_count;
  const download_sink* sink;
  const download_options* options;
  const range_job* jobs;
  // Set by any job that ends in range_failed; jobs not yet started then return at once.
  std::atomic<int32_t> failed{0};
  // Body bytes of the verified jobs so far, passed to the progress callback.
  std::atomic<uint64_t> done{0};
  uint64_t total;
  std::atomic<uint32_t> preferred{0};  // index of the base URL that worked last
  rate_limit limit;                    // shared by the threads
};

void range_job_push(range_job* j, uint32_t chunk) {
  if (j->count == j->cap) {
    j->cap = j->cap ? j->cap * 2 : 64;
    j->chunks = (uint32_t*)must_realloc(j->chunks, (size_t)j->cap * sizeof(uint32_t));
  }
  j->chunks[j->count++] = chunk;
}

bool stop_requested(const download_options* o) {
  return o && o->stop && o->stop->load() != 0;
}

const std::atomic<int32_t>* stop_flag(const download_state* s) { return s->options ? s->options->stop : nullptr; }

enum range_outcome { range_fetched, range_failed, range_stopped };

// Two passes over the base URLs, starting at the preferred one, until a body verified.
range_outcome range_fetch(download_state* s, const range_job* j, byte_buf* body, uint8_t* raw_buf) {
  char bundle_hex[33];
  hex_encode(s->m->bundles[j->bundle].id, 16, bundle_hex);
  unsigned long long first = j->first, last = j->last;
  for (int pass = 0; pass < 2; pass++) {
    // Read again on each pass, so a URL that another thread found working is tried first.
    uint32_t preferred = s->preferred.load();
    for (size_t i = 0; i < s->url_count; i++) {
      // Rotation from the preferred URL: with three URLs and preferred 2, the order is 2, 0, 1.
      uint32_t index = (uint32_t)((preferred + i) % s->url_count);
      char* url = must_printf("%s/%s.bundle", s->urls[index], bundle_hex);
      body->len = 0;
      int rc = http_get_range(url, (int64_t)first, (int64_t)last, bundle_ceiling, body, 3, stop_flag(s), &s->limit);
      if (rc == http_stopped) {
        free(url);
        return range_stopped;
      }
      bool fetched = rc == 0;
      // A failed request counts as a wrong length, so only a full-length body reaches the chunk
      // checks.
      int verdict = fetched ? range_body_visit(s->m, j, body->data, body->len, raw_buf, s->sink->chunk,
                                               s->sink->context)
                            : range_body_wrong_length;
      // The sink turned down a verified chunk; another URL would bring the same bytes, so the job
      // fails here.
      if (verdict == range_body_refused) {
        free(url);
        return range_failed;
      }
      if (verdict == range_body_wrong_length) {
        log_msg("download failed: %s [%llu-%llu]", url, first, last);
      } else if (verdict == range_body_bad_chunk) {
        log_msg("bad data from %s [%llu-%llu], retrying", url, first, last);
      }
      bool ok = verdict == range_body_ok;
      free(url);
      if (ok) {
        // Only a URL other than the first one tried in this pass becomes preferred.
        if (i != 0) s->preferred.exchange(index);
        return range_fetched;
      }
    }
  }
  return range_failed;
}

void run_range_job(uint64_t item, int32_t worker, void* context) {
  download_state* s = (download_state*)context;
  // After a failure or a stop, queued jobs are dropped without being fetched.
  if (s->failed.load() || stop_requested(s->options)) return;
  const range_job* j = &s->jobs[item];
  uint8_t* raw_buf = (uint8_t*)must_alloc(chunk_max_size);
  byte_buf body = {};
  buf_reserve(&body, j->last - j->first + 1);
  range_outcome outcome = range_fetch(s, j, &body, raw_buf);
  free(raw_buf);
  if (outcome == range_fetched) {
    // fetch_add returns the count before this job, so adding body.len gives the total including
    // it; progress is called once for each fetched job.
    uint64_t done = s->done.fetch_add(body.len) + body.len;
    if (s->options && s->options->progress) s->options->progress(done, s->total, s->options->context);
  } else if (outcome == range_failed) {
    // A stopped job is not a failure; download_chunks reports the stop itself.
    s->failed.exchange(1);
  }
  buf_free(&body);
}

}  // namespace

// Vets an entry before any request: comp must be nonzero and within zstd's bound for the largest
// chunk, and offset plus comp must fit int64, the type the range request takes.
bool chunk_usable(const manifest* m, uint32_t index) {
  if (index >= m->chunk_count) return false;
  const manifest_chunk& c = m->chunks[index];
  return c.bundle < m->bundle_count && c.raw <= chunk_max_size && c.comp > 0 &&
         c.comp <= ZSTD_COMPRESSBOUND(chunk_max_size) && c.offset <= (uint64_t)INT64_MAX - c.comp;
}

int range_body_check(const manifest* m, const range_job* j, const uint8_t* body, uint64_t len, uint8_t* raw_buf) {
  return range_body_visit(m, j, body, len, raw_buf, nullptr, nullptr);
}

int range_body_visit(const manifest* m, const range_job* j, const uint8_t* body, uint64_t len, uint8_t* raw_buf,
                     chunk_visit_fn visit, void* context) {
  // The body must be exactly the span: first 100 and last 199 need 100 bytes.
  if (len != j->last - j->first + 1) return range_body_wrong_length;
  for (uint32_t k = 0; k < j->count; k++) {
    const manifest_chunk& c = m->chunks[j->chunks[k]];
    // In jobs from range_jobs_build each chunk lies between first and last, so the offset into the
    // body stays inside it.
    size_t got = ZSTD_decompress(raw_buf, chunk_max_size, body + (c.offset - j->first), c.comp);
    if (ZSTD_isError(got) || got != c.raw) {
      log_msg("downloaded chunk does not decompress (offset %llu, comp %u)", (unsigned long long)c.offset, c.comp);
      return range_body_bad_chunk;
    }
    uint8_t id[16];
    short_hash(raw_buf, got, id);
    if (!id_equal(id, c.id)) {
      log_msg("downloaded chunk hash mismatch (offset %llu, comp %u)", (unsigned long long)c.offset, c.comp);
      return range_body_bad_chunk;
    }
    // On a retry from another URL, chunks already visited from an earlier body are visited again;
    // store_chunk accepts that, as store_add returns 0 for a stored id.
    if (visit && !visit(j->chunks[k], body + (c.offset - j->first), raw_buf, context)) return range_body_refused;
  }
  return range_body_ok;
}

size_t range_jobs_build(const manifest* m, const uint32_t* wanted, size_t count, range_job** out) {
  std::vector<uint32_t> order(wanted, wanted + count);
  // Bundle, then offset: chunks of one bundle become adjacent and ascending, which the merging
  // below relies on.
  std::sort(order.begin(), order.end(), [m](uint32_t a, uint32_t b) {
    const manifest_chunk& x = m->chunks[a];
    const manifest_chunk& y = m->chunks[b];
    if (x.bundle != y.bundle) return x.bundle < y.bundle;
    return x.offset < y.offset;
  });
  range_job* jobs = nullptr;
  size_t n = 0, cap = 0;
  for (uint32_t index : order) {
    const manifest_chunk& c = m->chunks[index];
    uint64_t end = c.offset + c.comp;   // one past the chunk's last byte
    range_job* j = n ? &jobs[n - 1] : nullptr;
    // Joins when the gap after the job's last byte is at most range_gap_max and the whole span
    // stays within range_len_max: with last 999, a chunk at 1000 has a gap of 0.
    bool joins = j && j->bundle == c.bundle && c.offset <= j->last + range_gap_max + 1 &&
                 end - j->first <= range_len_max;
    if (!joins) {
      if (n == cap) {
        cap = cap ? cap * 2 : 64;
        jobs = (range_job*)must_realloc(jobs, cap * sizeof(range_job));
      }
      j = &jobs[n++];
      *j = {c.bundle, c.offset, end - 1, nullptr, 0, 0};
    }
    // The end only grows, so a chunk lying inside the span, such as a repeated index, keeps the
    // span as it is.
    if (end - 1 > j->last) j->last = end - 1;
    range_job_push(j, index);
  }
  *out = jobs;
  return n;
}

void range_jobs_free(range_job* jobs, size_t count) {
  for (size_t i = 0; i < count; i++) free(jobs[i].chunks);
  free(jobs);
}

int download_chunks(const manifest* m, const uint32_t* wanted, size_t count, const char* const* base_urls,
                    size_t url_count, const download_sink* sink, const download_options* options) {
  if (count == 0) return 0;
  if (url_count == 0) {
    log_msg("no bundle URL configured");
    return 5;
  }
  std::vector<uint32_t> missing;
  for (size_t i = 0; i < count; i++) {
    uint32_t index = wanted[i];
    // An out-of-range index never reaches the sink; chunk_usable then refuses it.
    if (index < m->chunk_count && sink->have && sink->have(index, sink->context)) continue;
    if (!chunk_usable(m, index)) {
      const manifest_chunk* c = index < m->chunk_count ? &m->chunks[index] : nullptr;
      log_msg("download: unusable chunk entry %u (bundle %u, offset %llu, comp %u, raw %u)", index,
              c ? c->bundle : 0, c ? (unsigned long long)c->offset : 0ull, c ? c->comp : 0, c ? c->raw : 0);
      // One bad entry aborts the whole call before any request is made.
      return 1;
    }
    missing.push_back(index);
  }
  if (missing.empty()) return 0;

  range_job* jobs = nullptr;
  size_t job_count = range_jobs_build(m, missing.data(), missing.size(), &jobs);
  download_state s;
  s.m = m;
  s.urls = base_urls;
  s.url_count = url_count;
  s.sink = sink;
  s.options = options;
  s.jobs = jobs;
  s.total = 0;
  for (size_t i = 0; i < job_count; i++) s.total += jobs[i].last - jobs[i].first + 1;
  log_msg("download: %zu chunks in %zu range requests, %.1f MiB", missing.size(), job_count,
          (double)s.total / 1048576.0);

  int32_t threads = options && options->threads > 0 ? options->threads : 8;
  uint64_t rate = options ? options->rate_limit : 0;
  // Each connection keeps at least the transfer floor's pace eight times over, so a low limit
  // shared by many threads cannot starve them into the floor's failure: fewer threads instead.
  if (rate) {
    uint64_t per_thread = (uint64_t)http_floor_rate.load() * 8;
    // Example: with a floor of 10000 B/s each thread needs 80000; a limit of 200000 allows 2
    // threads, and a limit of 50000 gives 0, raised to 1. A zero floor sets no cap.
    uint64_t most = per_thread ? rate / per_thread : (uint64_t)threads;
    if (most < 1) most = 1;
    if ((uint64_t)threads > most) threads = (int32_t)most;
  }
  rate_limit_begin(&s.limit, rate);
  run_workers(job_count, threads, run_range_job, &s);
  rate_limit_end(&s.limit);
  range_jobs_free(jobs, job_count);

  // A failure outranks a stop: 1 is returned before 6.
  if (s.failed.load()) return 1;
  if (stop_requested(options)) return 6;
  return 0;
}

namespace {

struct store_target {
  const manifest* m;
  chunk_store* store;
  kit_lock* lock;   // the store is not thread-safe
};

bool store_chunk(uint32_t index, const uint8_t* comp, const uint8_t* raw, void* context) {
  store_target* t = (store_target*)context;
  const manifest_chunk& c = t->m->chunks[index];
  lock_enter(t->lock);
  bool ok = store_add(t->store, &c, comp, c.comp, c.raw) == 0;
  lock_leave(t->lock);
  return ok;
}

bool store_has(uint32_t index, void* context) {
  store_target* t = (store_target*)context;
  // Called only in the scan in download_chunks before the workers start, so it takes no lock.
  return store_find(t->store, t->m->chunks[index].id, nullptr);
}

}  // namespace

int download_to_store(const manifest* m, const uint32_t* wanted, size_t count, const char* const* base_urls,
                      size_t url_count, chunk_store* store, const download_options* options) {
  store_target t = {m, store, lock_create()};
  download_sink sink = {store_chunk, store_has, &t};
  int rc = download_chunks(m, wanted, count, base_urls, url_count, &sink, options);
  lock_destroy(t.lock);
  return rc;
}
