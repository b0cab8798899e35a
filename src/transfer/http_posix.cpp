// HTTP client on libcurl, mirroring the WinHTTP session of the Windows build.
//
// Timeouts: WinHTTP's 15 s resolve and 15 s connect become one 15 s connect timeout (curl's
// covers resolving, connecting and the TLS handshake). WinHTTP's send (20 s) and receive (120 s)
// timeouts bound the wait for each socket operation, not the whole transfer; the transfer floor
// (http.h) takes their place on both builds, here as curl's low-speed check.
// Proxies come from the environment (http_proxy, https_proxy, no_proxy: libcurl's default), as
// WinHTTP takes the system's. No content encoding is asked for, so bodies arrive as stored.
// Each thread keeps one easy handle, so its connections are reused between requests, as
// WinHTTP reuses the connections of its session.
#include "transfer/http.h"

#include <curl/curl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "transfer/rate_limit.h"

namespace {

struct thread_handle {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~thread_handle() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

thread_local thread_handle this_thread;

struct receive_state {
  CURL* easy;
  byte_buf* body;
  uint64_t start;
  int64_t first;          // the asked range's first byte; -1 without a range
  uint64_t range_limit;   // the asked range's length; UINT64_MAX without a closed range
  uint64_t ceiling;
  bool over_ceiling;
  bool decided;           // whether the answer is sliced is known (from its status)
  bool slicing;           // a 200 answer to a range: the asked bytes are cut out of the whole file
  uint64_t seen;          // bytes of the whole file that went by while slicing
  bool slice_done;        // every asked byte arrived: the transfer was ended on purpose
  rate_limit* limit;      // may be null
  const std::atomic<int32_t>* stop;
};

// Called while the transfer runs (at least about once a second): a stop request ends it.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const std::atomic<int32_t>* stop = (const std::atomic<int32_t>*)context;
  return stop && stop->load() != 0 ? 1 : 0;
}

// Keeps the asked bytes of a whole file as they go by and ends the transfer after the last one.
size_t on_sliced_body(receive_state* r, const char* bytes, size_t total) {
  uint64_t from = r->seen, to = r->seen + total;
  if (to > r->ceiling) {
    r->over_ceiling = true;
    return 0;
  }
  uint64_t first = (uint64_t)r->first;
  uint64_t end = r->range_limit == UINT64_MAX ? UINT64_MAX : first + r->range_limit;
  uint64_t a = from > first ? from : first;
  uint64_t b = to < end ? to : end;
  if (a < b) buf_append(r->body, bytes + (a - from), b - a);
  r->seen = to;
  if (to < end) return total;
  r->slice_done = true;
  return 0;
}

size_t on_body(char* bytes, size_t size, size_t n, void* context) {
  receive_state* r = (receive_state*)context;
  size_t total = size * n;
  // A stop during the wait ends the transfer at the next progress call.
  rate_limit_take(r->limit, total, r->stop);
  if (!r->decided) {
    long code = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
    r->slicing = r->first >= 0 && code == 200;
    r->decided = true;
  }
  if (r->slicing) return on_sliced_body(r, bytes, total);
  uint64_t after = r->body->len - r->start + total;
  // More than the asked range or the ceiling: stop reading rather than hold an unbounded answer.
  if (after > r->range_limit) return 0;
  if (after > r->ceiling) {
    r->over_ceiling = true;
    return 0;
  }
  buf_append(r->body, bytes, total);
  return total;
}

// UTF-16 units of a UTF-8 text, the measure of the Windows build's host and path buffers.
size_t utf16_units(const char* s) {
  size_t n = 0;
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    if ((*p & 0xC0) != 0x80) n++;
    if (*p >= 0xF0) n++;   // a surrogate pair
  }
  return n;
}

CURL* thread_easy(void) {
  if (this_thread.easy) return this_thread.easy;
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  // Only a range header goes out: drop curl's default Accept.
  this_thread.headers = curl_slist_append(nullptr, "Accept:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, this_thread.headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "KALDRO-Launcher/1.0");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  // TLS 1.0 up to the newest the TLS library speaks (1.3): a server that offers only 1.3 must not
  // push the documents to plain http.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_0 | (long)CURL_SSLVERSION_MAX_DEFAULT);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  // WinHTTP follows up to 10 redirects and never from https to http.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  // Range bodies run to megabytes: read them in large steps.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 262144L);
  this_thread.easy = h;
  return h;
}

// 0 and a parsed URL, or 5 when it is not an http(s) URL that fits the Windows build's limits.
int parse_url(const char* url, CURLU** out, bool* secure) {
  CURLU* u = curl_url();
  if (!u) return 1;
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  int result = 5;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
    if (curl_url_get(u, CURLUPART_QUERY, &query, 0) != CURLUE_OK) query = nullptr;
    size_t path_units = utf16_units(path) + (query ? 1 + utf16_units(query) : 0);
    bool known = strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0;
    if (known && *host && utf16_units(host) < 256 && path_units < 4096) {
      *secure = strcmp(scheme, "https") == 0;
      result = 0;
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(path);
  curl_free(query);
  if (result == 0) {
    *out = u;
  } else {
    curl_url_cleanup(u);
  }
  return result;
}

}  // namespace

bool http_init(void) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

namespace {

// One GET, with a Range header when send_range and first >= 0. A 200 answer with first >= 0 is
// sliced: the asked bytes are cut out of the whole file as it arrives.
int get(const char* url, int64_t first, int64_t last, bool send_range, uint64_t ceiling, byte_buf* body,
        int32_t* status, const std::atomic<int32_t>* stop, rate_limit* limit) {
  if (status) *status = 0;
  if (!http_init()) return 1;
  CURL* h = thread_easy();
  if (!h) return 1;
  CURLU* u = nullptr;
  bool secure = false;
  int parsed = parse_url(url, &u, &secure);
  if (parsed != 0) return parsed;

  char range[64];
  if (first >= 0 && last >= 0) {
    snprintf(range, sizeof range, "%" PRId64 "-%" PRId64, first, last);
  } else if (first >= 0) {
    snprintf(range, sizeof range, "%" PRId64 "-", first);
  }
  uint64_t range_limit = UINT64_MAX;
  if (first >= 0 && last >= 0) range_limit = last >= first ? (uint64_t)(last - first) + 1 : 0;
  receive_state r = {h, body, body->len, first, range_limit, ceiling, false, false, false, 0, false, limit, stop};
  // A Content-Length over the ceiling is refused before any of the body is read.
  curl_off_t announced_max = ceiling < (uint64_t)INT64_MAX ? (curl_off_t)ceiling : 0;
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, announced_max);
  if (const char* ca = http_test_ca_file.load()) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, (long)http_floor_rate.load());
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, (long)http_floor_seconds.load());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, stop ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, (void*)stop);
  curl_easy_setopt(h, CURLOPT_CURLU, u);
  curl_easy_setopt(h, CURLOPT_RANGE, send_range && first >= 0 ? range : nullptr);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_url_cleanup(u);

  if (rc == CURLE_ABORTED_BY_CALLBACK) code = 0;   // stopped: no answer counts
  if (status) *status = (int32_t)code;
  if (rc == CURLE_ABORTED_BY_CALLBACK) return http_stopped;
  if (rc == CURLE_FILESIZE_EXCEEDED || r.over_ceiling) return http_over_ceiling;
  if (r.slice_done && rc == CURLE_WRITE_ERROR) rc = CURLE_OK;
  // A whole file that ended before the asked range did.
  if (r.slicing && range_limit != UINT64_MAX && body->len - r.start != range_limit) return 1;
  return rc == CURLE_OK && (code == 200 || code == 206) ? 0 : 1;
}

}  // namespace

int http_get(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t* status,
             const std::atomic<int32_t>* stop, rate_limit* limit) {
  return get(url, first, last, true, ceiling, body, status, stop, limit);
}

int http_get_slice(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t* status,
                   const std::atomic<int32_t>* stop, rate_limit* limit) {
  return get(url, first, last, false, ceiling, body, status, stop, limit);
}
