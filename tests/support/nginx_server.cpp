/*
 * Gives each test an nginx folder in one of two modes. In the first it is a folder below an
 * already-running server named by environment variables. In the second it is the root of a newly
 * launched private instance with its own state folder. The constructor picks the mode and fills
 * url, root and access_log, or leaves url empty and sets why. The destructor stops an own instance
 * and removes only what was created. log_entries reads the access log, keeps requests under
 * url_prefix, and polls until enough appear.
 */
#include "support/nginx_server.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // The counter keeps names distinct within a process even when the random part repeats, as in
  // "t123-0" and "t123-1".
  return "t" + std::to_string(rd() % 1000000) + "-" + std::to_string(counter++);
}

// Lines as the config writes them: path status body_bytes "range".
std::vector<nginx_log_entry> read_log(const std::string& path, const std::string& url_prefix) {
  std::vector<nginx_log_entry> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    // getline reaches eof only on a last line without a newline, so a half-written final line is
    // skipped rather than misparsed.
    if (f.eof()) break;   // a line still being written
    std::istringstream in(line);
    nginx_log_entry e;
    std::string range;
    // Lines that do not start with path, status and byte count are ignored.
    if (!(in >> e.path >> e.status >> e.body_bytes)) continue;
    std::getline(in, range);
    size_t q1 = range.find('"'), q2 = range.rfind('"');
    // Takes the text between the first and last quote: the rest ' "bytes=0-99"' gives bytes=0-99,
    // and fewer than two quotes give "-".
    e.range = q1 != std::string::npos && q2 > q1 ? range.substr(q1 + 1, q2 - q1 - 1) : "-";
    // Requests outside this folder, from other tests sharing the server, are dropped. The prefix
    // is stripped: with "/t12-3", "/t12-3/b/x.bundle" becomes "/b/x.bundle".
    if (e.path.compare(0, url_prefix.size(), url_prefix) != 0) continue;
    e.path = e.path.substr(url_prefix.size());
    out.push_back(e);
  }
  return out;
}

fs::path scratch_base() {
  std::string base = env("KALDRO_TEST_TMP");
  return base.empty() ? fs::temp_directory_path() / "kaldro-tests" : fs::path(base);
}
}  // namespace

nginx_server::nginx_server() {
  std::string external_url = env("KALDRO_TEST_NGINX_URL");
  std::string external_root = env("KALDRO_TEST_NGINX_ROOT");
  std::error_code ec;
  // Sharing needs both variables; with either missing an own nginx is launched.
  if (!external_url.empty() && !external_root.empty()) {
    // Share the running server: a folder of our own below its root.
    std::string name = unique_name();
    root = host_path(external_root) + "/" + name;
    fs::create_directories(root, ec);
    url_prefix = "/" + name;
    url = external_url + url_prefix;
    std::string log = env("KALDRO_TEST_NGINX_LOG");
    if (!log.empty()) access_log = host_path(log);
    return;
  }
  // A non-empty state_dir marks the own-nginx mode for the destructor.
  state_dir = fs::absolute(scratch_base() / ("nginx-" + unique_name())).generic_string();
  root = state_dir + "/root";
  fs::create_directories(root, ec);
  uint16_t port = 0;
  // On failure url stays empty, which callers test to skip.
  if (!nginx_launch(state_dir, root, &port, &pid, &why)) {
    if (why.empty()) why = "nginx could not be started";
    return;
  }
  url = "http://127.0.0.1:" + std::to_string(port);
  access_log = state_dir + "/access.log";
}

nginx_server::~nginx_server() {
  std::error_code ec;
  if (pid) nginx_kill(pid);
  if (!state_dir.empty()) {
    fs::remove_all(state_dir, ec);
  } else if (!url_prefix.empty()) {
    fs::remove_all(root, ec);
  }
}

std::vector<nginx_log_entry> nginx_server::log_entries(size_t wait_for) const {
  std::vector<nginx_log_entry> out = read_log(access_log, url_prefix);
  // Up to 500 polls 10 ms apart, about 5 s; with wait_for 0 the first read is returned.
  for (int i = 0; i < 500 && out.size() < wait_for; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = read_log(access_log, url_prefix);
  }
  return out;
}
