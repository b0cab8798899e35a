// A real nginx serving a scratch folder on 127.0.0.1 for the duration of a test.
//
// Started here (Debian's /usr/sbin/nginx, its own config, pid, logs and temp folders, a free
// port) and stopped by its pid. When KALDRO_TEST_NGINX_URL and KALDRO_TEST_NGINX_ROOT are set (the
// Windows tests under Wine, which cannot start Linux programs; see scripts/test-servers.sh), the
// running nginx named there is used instead, with a folder of its own below that root.
// KALDRO_TEST_NGINX_LOG names that server's access log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nginx_log_entry {
  std::string path;             // request path, relative to this server's url ("/b/x.bundle")
  int status;
  uint64_t body_bytes;          // $body_bytes_sent
  std::string range;            // the Range header, "-" without one
};

struct nginx_server {
  std::string url;              // serves `root` here; empty when no nginx is available
  std::string root;             // write the files to serve here
  std::string why;              // the reason when url is empty (for GTEST_SKIP)

  nginx_server();
  ~nginx_server();
  nginx_server(const nginx_server&) = delete;
  nginx_server& operator=(const nginx_server&) = delete;

  // Requests to this server's folder so far, in the order nginx logged them. nginx logs a request
  // only after answering it: wait_for waits (up to 5 s) until at least that many are there.
  std::vector<nginx_log_entry> log_entries(size_t wait_for = 0) const;

  std::string access_log;       // empty when not known
  std::string state_dir;        // config, pid, logs, temp folders (own nginx only)
  std::string url_prefix;       // path of root under the server's address ("" or "/t123")
  long pid = 0;                 // own nginx only
};

// Platform side: start nginx on 127.0.0.1 at a free port with the folders under state_dir,
// serving root; false with a reason. Stop it by pid.
bool nginx_launch(const std::string& state_dir, const std::string& root, uint16_t* port, long* pid, std::string* why);
void nginx_kill(long pid);
// A path handed over from the Linux side, usable by this binary.
std::string host_path(const std::string& linux_path);
