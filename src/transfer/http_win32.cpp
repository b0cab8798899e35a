// HTTP client on WinHTTP: one synchronous session; each request opens and closes its own
// connection and request handles (WinHTTP pools the sockets underneath).
#include "transfer/http.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <thread>

#include "kit/utf.h"
#include "transfer/rate_limit.h"

namespace {

std::atomic<HINTERNET> session{nullptr};

// WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, which older headers lack.
const DWORD tls1_3_flag = 0x00002000;

// Host, port, secure flag and path (with its query) of a URL; false when it cannot be split.
bool split_url(const char* url, wchar_t (&host)[256], wchar_t (&path)[4096], INTERNET_PORT* port, bool* secure) {
  if (!*url) return false;
  wchar_t* wide = (wchar_t*)utf8_to_utf16(url);
  wchar_t extra[4096];
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 4096;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 4096;
  bool ok = WinHttpCrackUrl(wide, 0, 0, &parts) != FALSE;
  free(wide);
  if (!ok) return false;
  // The query belongs to the request path; dropping it would fetch another document.
  size_t path_len = wcslen(path);
  size_t extra_len = wcslen(extra);
  if (path_len + extra_len >= 4096) return false;
  wmemcpy(path + path_len, extra, extra_len + 1);
  *port = parts.nPort;
  *secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// The announced Content-Length; false when the answer has none (chunked, or until the connection closes).
bool announced_length(HINTERNET request, uint64_t* length) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return false;
  *length = wcstoull(text, nullptr, 10);
  return true;
}

// The transfer floor, the rate limit and the stop request, checked after every read. WinHTTP has
// no low-speed check of its own: its receive timeout (the floor's seconds) ends a server that
// sends nothing, and this ends one that trickles.
struct pace {
  const std::atomic<int32_t>* stop;
  rate_limit* limit;
  uint64_t window_start_ms;
  uint64_t window_bytes;
};

pace pace_start(const std::atomic<int32_t>* stop, rate_limit* limit) { return {stop, limit, GetTickCount64(), 0}; }

// 0 to go on; http_stopped on a stop request; 1 when the last window of the floor's seconds
// brought too little.
int pace_check(pace* p, uint64_t got) {
  rate_limit_take(p->limit, got, p->stop);
  if (p->stop && p->stop->load() != 0) return http_stopped;
  p->window_bytes += got;
  uint64_t now = GetTickCount64();
  uint64_t window_ms = (uint64_t)http_floor_seconds.load() * 1000;
  if (now - p->window_start_ms < window_ms) return 0;
  if (p->window_bytes * 1000 < (uint64_t)http_floor_rate.load() * (now - p->window_start_ms)) return 1;
  p->window_start_ms = now;
  p->window_bytes = 0;
  return 0;
}

// Reads the body into the buffer, at most length bytes (an announced length: whatever a server sends
// past it is not part of the answer): 0, 1 on a read failure or past the asked range, 7 past the
// ceiling, 6 stopped.
int read_body(HINTERNET request, byte_buf* body, uint64_t length, uint64_t range_limit, uint64_t ceiling, pace* p) {
  uint64_t start = body->len;
  for (;;) {
    uint64_t have = body->len - start;
    if (have == length) return 0;
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return 1;
    if (available == 0) return 0;
    if (available > length - have) available = (DWORD)(length - have);
    // More than the asked range or the ceiling: stop reading rather than hold an unbounded answer.
    uint64_t after = have + available;
    if (after > range_limit) return 1;
    if (after > ceiling) return http_over_ceiling;
    buf_reserve(body, available);
    DWORD got = 0;
    if (!WinHttpReadData(request, body->data + body->len, available, &got)) return 1;
    body->len += got;
    if (got == 0) return 0;
    if (int paced = pace_check(p, got)) return paced;
  }
}

// The body of an answer: its announced length is checked against the ceiling before anything is
// read. WinHTTP ends a body that a closed connection cut short as if it were complete; the
// announced length tells the two apart. Without one any length is whole.
int receive_body(HINTERNET request, byte_buf* body, uint64_t range_limit, uint64_t ceiling, pace* p) {
  uint64_t announced = UINT64_MAX;
  bool has_length = announced_length(request, &announced);
  if (has_length && announced > ceiling) return http_over_ceiling;
  uint64_t start = body->len;
  int rc = read_body(request, body, announced, range_limit, ceiling, p);
  if (rc == 0 && has_length && announced != body->len - start) rc = 1;
  return rc;
}

// A 200 answer to a range: reads the whole file as it arrives, keeps the asked bytes (from first,
// keep of them; UINT64_MAX: to the end) and stops after the last one. 0; 1 on a read failure or a
// file that ends before the asked bytes do; 7 past the ceiling.
int read_slice(HINTERNET request, byte_buf* body, uint64_t first, uint64_t keep, uint64_t ceiling, pace* p) {
  uint64_t end = keep == UINT64_MAX ? UINT64_MAX : first + keep;
  uint64_t seen = 0;
  uint8_t scratch[65536];
  while (seen < end) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return 1;
    if (available == 0) break;
    if (available > sizeof scratch) available = sizeof scratch;
    DWORD got = 0;
    if (!WinHttpReadData(request, scratch, available, &got)) return 1;
    if (got == 0) break;
    uint64_t from = seen, to = seen + got;
    if (to > ceiling) return http_over_ceiling;
    uint64_t a = from > first ? from : first;
    uint64_t b = to < end ? to : end;
    if (a < b) buf_append(body, scratch + (a - from), b - a);
    seen = to;
    if (int paced = pace_check(p, got)) return paced;
  }
  return keep == UINT64_MAX || seen >= end ? 0 : 1;
}

// Closes a request from another thread when a stop is asked while a synchronous call waits on
// it (for a silent server, up to the receive timeout): closing the handle is how WinHTTP cancels
// such a call. Without a stop flag nothing is started.
struct stop_watch {
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
  bool closed = false;
  std::thread thread;
};

void watch_start(stop_watch* w, HINTERNET request, const std::atomic<int32_t>* stop) {
  if (!stop) return;
  w->thread = std::thread([w, request, stop] {
    std::unique_lock<std::mutex> hold(w->lock);
    while (!w->done) {
      if (stop->load() != 0) {
        WinHttpCloseHandle(request);
        w->closed = true;
        return;
      }
      w->wake.wait_for(hold, std::chrono::milliseconds(50));
    }
  });
}

// Ends the watch; true when the watcher closed the request (it must not be closed again).
bool watch_end(stop_watch* w) {
  if (!w->thread.joinable()) return false;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->done = true;
  }
  w->wake.notify_one();
  w->thread.join();
  return w->closed;
}

// One GET, with a Range header when send_range and first >= 0. A 200 answer with first >= 0 is
// sliced: the asked bytes are cut out of the whole file as it arrives.
int get(const char* url, int64_t first, int64_t last, bool send_range, uint64_t ceiling, byte_buf* body,
        int32_t* status, const std::atomic<int32_t>* stop, rate_limit* limit);

}  // namespace

bool http_init(void) {
  if (session.load()) return true;
  HINTERNET s = WinHttpOpen(L"KALDRO-Launcher/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) return false;
  WinHttpSetTimeouts(s, 15000, 15000, 20000, 120000);
  // TLS 1.0 to 1.2 (0xA80) and TLS 1.3 where the system has it; a system that refuses the 1.3
  // flag gets the other three.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 |
                    WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  DWORD with_tls13 = protocols | tls1_3_flag;
  if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &with_tls13, sizeof with_tls13))
    WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  HINTERNET none = nullptr;
  if (!session.compare_exchange_strong(none, s)) WinHttpCloseHandle(s);
  return true;
}

int http_get(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t* status,
             const std::atomic<int32_t>* stop, rate_limit* limit) {
  return get(url, first, last, true, ceiling, body, status, stop, limit);
}

int http_get_slice(const char* url, int64_t first, int64_t last, uint64_t ceiling, byte_buf* body, int32_t* status,
                   const std::atomic<int32_t>* stop, rate_limit* limit) {
  return get(url, first, last, false, ceiling, body, status, stop, limit);
}

namespace {

int get(const char* url, int64_t first, int64_t last, bool send_range, uint64_t ceiling, byte_buf* body,
        int32_t* status, const std::atomic<int32_t>* stop, rate_limit* limit) {
  if (status) *status = 0;
  if (!http_init()) return 1;
  wchar_t host[256];
  wchar_t path[4096];
  INTERNET_PORT port = 0;
  bool secure = false;
  if (!split_url(url, host, path, &port, &secure)) return 5;

  HINTERNET connection = WinHttpConnect(session.load(), host, port, 0);
  if (!connection) return 1;
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request) {
    WinHttpCloseHandle(connection);
    return 1;
  }
  int result = 1;
  bool sent = true;
  DWORD silent_ms = (DWORD)http_floor_seconds.load() * 1000;
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &silent_ms, sizeof silent_ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &silent_ms, sizeof silent_ms);
  if (send_range && first >= 0) {
    wchar_t range[96];
    if (last >= 0) {
      swprintf(range, 96, L"Range: bytes=%lld-%lld", (long long)first, (long long)last);
    } else {
      swprintf(range, 96, L"Range: bytes=%lld-", (long long)first);
    }
    sent = WinHttpAddRequestHeaders(request, range, (DWORD)-1L, WINHTTP_ADDREQ_FLAG_ADD) != FALSE;
  }
  stop_watch watch;
  watch_start(&watch, request, stop);
  if (sent && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    DWORD code = 0;
    DWORD size = sizeof code;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &code, &size, WINHTTP_NO_HEADER_INDEX);
    if (status) *status = (int32_t)code;
    uint64_t range_limit = UINT64_MAX;
    if (first >= 0 && last >= 0) range_limit = last >= first ? (uint64_t)(last - first) + 1 : 0;
    uint64_t announced = 0;
    pace p = pace_start(stop, limit);
    if (first >= 0 && code == 200) {
      result = announced_length(request, &announced) && announced > ceiling
                   ? http_over_ceiling
                   : read_slice(request, body, (uint64_t)first, range_limit, ceiling, &p);
    } else {
      result = receive_body(request, body, range_limit, ceiling, &p);
    }
    if (result == 0 && code != 200 && code != 206) result = 1;
  }
  if (watch_end(&watch)) {
    result = http_stopped;
  } else {
    WinHttpCloseHandle(request);
  }
  if (result == http_stopped && status) *status = 0;   // stopped: no answer counts
  WinHttpCloseHandle(connection);
  return result;
}

}  // namespace
