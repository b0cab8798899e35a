// A small HTTP/1.1 server inside the test binary (its own thread, one connection at a time,
// "Connection: close" on every answer). It serves documents from memory with single byte ranges,
// and misbehaves on request per path: any status, a 200 that ignores the range, a cut or corrupt
// body, extra bytes, a slow answer or no answer at all. It records every request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct script_reply {
  int status = 0;               // 0: serve the document (206 for a range, 200 without); else this status
  int times = -1;               // requests that get this reply before plain serving resumes; -1: all
  bool ignore_range = false;    // 200 with the whole document
  int64_t truncate_to = -1;     // send only this many body bytes (announcing all of them), then close
  int64_t corrupt_at = -1;      // flip the bits of this body byte
  int64_t extra_bytes = 0;      // send (and announce) this many bytes beyond the asked ones
  int delay_ms = 0;             // wait before answering
  bool hang_up = false;         // close the connection without an answer
  std::string headers = "";     // extra header lines with a status reply ("Location: /x\r\n")
};

struct script_hit {
  std::string path;             // as requested, with any query
  std::string range;            // the Range header's value, empty without one
  std::string head;             // request line and headers as received
  double at;                    // seconds on a steady clock
};

struct script_server {
  std::string url;              // "http://127.0.0.1:<port>"; empty when it could not listen
  uint16_t port = 0;

  script_server();              // listens on a free port and starts serving
  ~script_server();             // stops the thread and closes the socket
  script_server(const script_server&) = delete;
  script_server& operator=(const script_server&) = delete;

  void put(const std::string& path, const std::string& content);
  void set(const std::string& path, const script_reply& reply);
  size_t count(const std::string& path) const;   // requests seen for the path
  std::vector<script_hit> hits() const;

  struct state;
  std::unique_ptr<state> s;
};
