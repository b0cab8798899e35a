// The portable half of the HTTP client: retries, local documents and the http fallback.
#include "transfer/http.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kit/file.h"
#include "kit/log.h"
#include "kit/mem.h"
#include "kit/workers.h"

std::atomic<const char*> http_test_ca_file{nullptr};
std::atomic<double> http_wait_scale{1.0};
std::atomic<int32_t> http_floor_rate{1024};
std::atomic<int32_t> http_floor_seconds{30};

namespace {

bool stopped(const std::atomic<int32_t>* stop) { return stop && stop->load() != 0; }

// Waits in short steps so that a stop request ends the wait too.
void sleep_after_attempt(int32_t attempt, const std::atomic<int32_t>* stop) {
  uint64_t ms = (uint64_t)((double)(400ull << (attempt < 20 ? attempt : 20)) * http_wait_scale.load());
  while (ms > 0 && !stopped(stop)) {
    uint64_t step = ms < 50 ? ms : 50;
    sleep_ms((uint32_t)step);
    ms -= step;
  }
}

bool starts_with_nocase(const char* s, const char* prefix) {
  for (; *prefix; s++, prefix++) {
    char a = *s >= 'A' && *s <= 'Z' ? (char)(*s - 'A' + 'a') : *s;
    if (a != *prefix) return false;
  }
  return true;
}

// The host and port of a URL, as written after its scheme, in lower case.
std::string host_of(const char* url) {
  const char* at = strstr(url, "://");
  at = at ? at + 3 : url;
  std::string host(at, strcspn(at, "/?#"));
  for (char& c : host) c = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
  return host;
}

bool listed(const std::vector<std::string>& hosts, const std::string& host) {
  for (const std::string& h : hosts)
    if (h == host) return true;
  return false;
}

// The hosts that answered a range with the whole file.
std::mutex whole_file_hosts_lock;
std::vector<std::string> whole_file_hosts;

// One attempt. A host that answered a range with the whole file is asked for whole files.
int get_once(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t* status,
             const std::atomic<int32_t>* stop, rate_limit* limit) {
  if (first < 0) return http_get(url, first, last, ceiling, body, status, stop, limit);
  std::string host = host_of(url);
  bool whole = false;
  {
    std::lock_guard<std::mutex> hold(whole_file_hosts_lock);
    whole = listed(whole_file_hosts, host);
  }
  if (whole) return http_get_slice(url, first, last, ceiling, body, status, stop, limit);
  int result = http_get(url, first, last, ceiling, body, status, stop, limit);
  if (*status == 200 && (result == 0 || result == http_over_ceiling)) {
    std::lock_guard<std::mutex> hold(whole_file_hosts_lock);
    if (!listed(whole_file_hosts, host)) {
      whole_file_hosts.push_back(host);
      log_msg("%s answers byte ranges with whole files: asking %s for whole files from now on", url, host.c_str());
    }
  }
  return result;
}

// http_get up to `attempts` times with the waits of http_get_range; an answer over the ceiling
// would only come again, so it ends the attempts like 403 and 404.
// The last attempt's status goes to *status.
int get_with_retries(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body,
                     int32_t attempts, int32_t* status, const std::atomic<int32_t>* stop = nullptr,
                     rate_limit* limit = nullptr) {
  uint64_t old_len = body->len;
  *status = 0;
  if (attempts < 1) return 1;
  int result = 1;
  for (int32_t i = 0; i < attempts; i++) {
    body->len = old_len;
    result = get_once(url, first, last, ceiling, body, status, stop, limit);
    if (result == 0) return 0;
    if (result == http_over_ceiling || result == http_stopped || *status == 403 || *status == 404) break;
    sleep_after_attempt(i, stop);
    if (stopped(stop)) return http_stopped;
  }
  body->len = old_len;
  return result;
}

// A local document, refused from its size before anything is read when it is over the ceiling.
int read_local(const char* path, uint64_t ceiling, byte_buf* body) {
  uint64_t size = 0;
  file_handle* f = open_read(path);
  bool sized = f && file_size(f, &size);
  file_close(f);
  if (sized && size > ceiling) return http_over_ceiling;
  return read_whole_file(path, body) && body->len <= ceiling ? 0 : 1;
}

// fetch_whole that also tells the last attempt's status (0 when no answer arrived).
int fetch_whole_status(const char* url, uint64_t ceiling, byte_buf* body, int32_t* status) {
  int result;
  *status = 0;
  if (!starts_with_nocase(url, "http://") && !starts_with_nocase(url, "https://")) {
    buf_free(body);   // the file reader fills a fresh buffer
    result = read_local(url, ceiling, body);
  } else {
    body->len = 0;
    // The same attempts and waits as a range request, on the whole document.
    result = get_with_retries(url, -1, -1, ceiling, body, 3, status);
  }
  if (result != 0) body->len = 0;
  if (result == http_over_ceiling)
    log_msg("%s: longer than its ceiling of %llu bytes, exceeded: refused", url, (unsigned long long)ceiling);
  return result;
}

// The hosts (with their ports, as written after the scheme) whose https could not be reached
// while their http form answered.
std::mutex plain_hosts_lock;
std::vector<std::string> plain_hosts;

bool host_prefers_plain(const std::string& host) {
  std::lock_guard<std::mutex> hold(plain_hosts_lock);
  return listed(plain_hosts, host);
}

}  // namespace

int http_get_range(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t attempts,
                   const std::atomic<int32_t>* stop, rate_limit* limit) {
  int32_t status = 0;
  return get_with_retries(url, first, last, ceiling, body, attempts, &status, stop, limit);
}

int fetch_whole(const char* url, uint64_t ceiling, byte_buf* body) {
  int32_t status = 0;
  return fetch_whole_status(url, ceiling, body, &status);
}

int fetch_url(const char* url, uint64_t ceiling, byte_buf* body) {
  if (!starts_with_nocase(url, "https://")) return fetch_whole(url, ceiling, body);
  char* plain = must_printf("http://%s", url + 8);
  std::string host = host_of(url);
  int result;
  int32_t status = 0;
  if (host_prefers_plain(host)) {
    result = fetch_whole(plain, ceiling, body);
    if (result != 0 && result != http_over_ceiling) {
      buf_free(body);
      result = fetch_whole(url, ceiling, body);
    }
  } else {
    result = fetch_whole_status(url, ceiling, body, &status);
    // Only a secure connection that could not be made falls back: an HTTP status is the server's
    // answer, and plain http would not change it.
    if (result == 1 && status == 0) {
      buf_free(body);
      result = fetch_whole(plain, ceiling, body);
      log_msg("%s failed, %s: %s", url, plain, result == 0 ? "ok, using http from now on" : "failed too");
      if (result == 0) {
        std::lock_guard<std::mutex> hold(plain_hosts_lock);
        plain_hosts.push_back(host);
      }
    }
  }
  free(plain);
  return result;
}

bool http_host_prefers_plain(const char* url) {
  return starts_with_nocase(url, "https://") && host_prefers_plain(host_of(url));
}

void http_forget_hosts(void) {
  {
    std::lock_guard<std::mutex> hold(plain_hosts_lock);
    plain_hosts.clear();
  }
  std::lock_guard<std::mutex> hold(whole_file_hosts_lock);
  whole_file_hosts.clear();
}
