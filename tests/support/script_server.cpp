/*
 * A background thread accepts one connection at a time, reads the request head, records it, and
 * answers from per-path documents and scripted replies. Tests call put, set, count and hits from
 * their own thread. All of these share the maps and hit list under one mutex, held only while
 * copying what a request needs, so delays and sends run unlocked. The destructor sets stop and
 * joins the thread, which sees it after at most one 50 ms accept wait plus any connection it is
 * serving.
 */
#include "support/script_server.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/test_socket.h"

// The thread gets a raw pointer to this, valid until the destructor joins it.
struct script_server::state {
  test_socket listener = no_socket;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex lock;
  std::map<std::string, std::string> documents;
  std::map<std::string, script_reply> replies;
  std::vector<script_hit> hits;
};

namespace {

double steady_seconds() {
  // Seconds from the steady clock's own epoch: only differences between hits mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// The value of a header in a request head, empty when absent.
std::string header_value(const std::string& head, const std::string& name) {
  std::string low = lower(head);
  // The leading CRLF keeps the request line from matching and makes the name start a line; the
  // lookup ignores case, but the value keeps its case.
  size_t at = low.find("\r\n" + lower(name) + ":");
  if (at == std::string::npos) return "";
  // Skips CRLF, name and colon: for "Range", begin is at + 8.
  size_t begin = at + name.size() + 3;
  size_t end = head.find("\r\n", begin);
  while (begin < end && head[begin] == ' ') begin++;
  return head.substr(begin, end - begin);
}

// Parses "bytes=a-b" or "bytes=a-"; false for anything else.
bool parse_range(const std::string& value, int64_t* first, int64_t* last) {
  if (value.rfind("bytes=", 0) != 0) return false;
  char* end = nullptr;
  const char* p = value.c_str() + 6;
  *first = strtoll(p, &end, 10);
  // The first number must be followed directly by '-', so "bytes=-500" fails: strtoll reads -500
  // and nothing follows.
  if (end == p || *end != '-') return false;
  p = end + 1;
  if (!*p) {
    *last = -1;
    return true;
  }
  *last = strtoll(p, &end, 10);
  // Trailing text or last below first rejects the range, and the document is then served whole
  // with 200.
  return *end == 0 && *last >= *first;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

void send_answer(test_socket c, int status, const std::string& extra_headers, const std::string& body, int64_t send_len) {
  // Content-Length always announces the whole body even when send_len is smaller, which is how
  // truncate_to produces a cut answer.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n";
  // The body is sent only if the head went out.
  if (socket_send(c, head.data(), head.size())) socket_send(c, body.data(), (size_t)send_len);
}

void serve_connection(script_server::state* s, test_socket c) {
  std::string head;
  char block[4096];
  // Reads until the blank line or 64 KiB; each read waits up to 5000 ms, and a timeout or closed
  // peer drops the connection unanswered.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = socket_recv(c, block, sizeof block, 5000);
    if (n <= 0) return;
    // Anything but an HTTP request line (a TLS hello, say) is dropped at once.
    if (head.empty() && !(block[0] >= 'A' && block[0] <= 'Z')) return;
    head.append(block, (size_t)n);
  }
  // Drops anything after the head but keeps its last CRLF, so header_value always finds a line
  // end.
  head.resize(head.find("\r\n\r\n") + 2);
  size_t sp1 = head.find(' ');
  size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  // The request target verbatim, query included, is the key for documents and replies.
  std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string range = header_value(head, "Range");

  script_reply reply;
  std::string doc;
  bool found;
  {
    std::lock_guard<std::mutex> guard(s->lock);
    // Every request is recorded before it is answered, even one later hung up on.
    s->hits.push_back({path, range, head, steady_seconds()});
    auto r = s->replies.find(path);
    // times 0 means used up and -1 never counts down: with times 2 the first two requests get the
    // reply and the third is served plainly.
    if (r != s->replies.end() && r->second.times != 0) {
      reply = r->second;
      if (r->second.times > 0) r->second.times--;
    }
    auto d = s->documents.find(path);
    found = d != s->documents.end();
    if (found) doc = d->second;
  }

  // From here on the lock is not held, so tests can call put or set meanwhile.
  if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
  if (reply.hang_up) return;
  if (reply.status != 0) {
    std::string body = "status " + std::to_string(reply.status) + "\n";
    // A scripted status gets a short text body plus the reply's headers, and ignores the document
    // and any range.
    send_answer(c, reply.status, reply.headers, body, (int64_t)body.size());
    return;
  }
  if (!found) {
    // 10 is the length of "not found\n".
    send_answer(c, 404, "", "not found\n", 10);
    return;
  }
  int status = 200;
  std::string headers;
  std::string body = doc;
  int64_t first = 0, last = -1;
  if (!reply.ignore_range && parse_range(range, &first, &last)) {
    int64_t size = (int64_t)doc.size();
    // A start at or past the end gets 416 with an empty body; an end past it is clipped: with 100
    // bytes, bytes=90-200 gives 90-99/100 and 10 bytes.
    if (first >= size) {
      send_answer(c, 416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", "", 0);
      return;
    }
    if (last < 0 || last >= size) last = size - 1;
    status = 206;
    headers = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n";
    body = doc.substr((size_t)first, (size_t)(last - first + 1));
  }
  // Corruption, extra bytes and truncation apply to the served slice, not the whole document; a
  // corrupt_at outside the slice does nothing.
  if (reply.corrupt_at >= 0 && reply.corrupt_at < (int64_t)body.size()) body[(size_t)reply.corrupt_at] ^= (char)0xFF;
  // Extra bytes are appended before the length is taken, so they are announced.
  body.append((size_t)reply.extra_bytes, '\xAB');
  int64_t send_len = (int64_t)body.size();
  if (reply.truncate_to >= 0 && reply.truncate_to < send_len) send_len = reply.truncate_to;
  send_answer(c, status, headers, body, send_len);
}

void serve(script_server::state* s) {
  while (!s->stop.load()) {
    // The 50 ms accept wait bounds how long a stop goes unnoticed while idle.
    test_socket c = socket_accept(s->listener, 50);
    if (c == no_socket) continue;
    // Connections are served inline, so a delayed reply holds up every other client.
    serve_connection(s, c);
    socket_close(c);
  }
}

}  // namespace

script_server::script_server() : s(new state) {
  s->listener = socket_listen_local(&port);
  // When listening fails, no thread starts, url stays empty and the destructor has nothing to
  // join.
  if (s->listener == no_socket) return;
  url = "http://127.0.0.1:" + std::to_string(port);
  s->thread = std::thread(serve, s.get());
}

script_server::~script_server() {
  // stop must be set before joining, or the serve loop would never end.
  s->stop.store(true);
  if (s->thread.joinable()) s->thread.join();
  socket_close(s->listener);
}

void script_server::put(const std::string& path, const std::string& content) {
  std::lock_guard<std::mutex> guard(s->lock);
  s->documents[path] = content;
}

void script_server::set(const std::string& path, const script_reply& reply) {
  std::lock_guard<std::mutex> guard(s->lock);
  s->replies[path] = reply;
}

size_t script_server::count(const std::string& path) const {
  std::lock_guard<std::mutex> guard(s->lock);
  size_t n = 0;
  // Paths compare exactly, query included.
  for (const script_hit& h : s->hits) n += h.path == path;
  return n;
}

std::vector<script_hit> script_server::hits() const {
  std::lock_guard<std::mutex> guard(s->lock);
  return s->hits;
}
