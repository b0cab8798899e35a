/*
 * nginx is started as a child process with a generated config that keeps its pid, logs and temp
 * files in the state folder and serves root on a local port. A start counts as done once that port
 * accepts a connection. A launch retries with a new port when the child exits early or never
 * answers. A stop sends SIGTERM, then SIGKILL after about 5 s, and reaps the child either way.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/nginx_server.h"
#include "support/test_socket.h"

extern char** environ;

namespace {
const char* nginx_binary = "/usr/sbin/nginx";

void write_config(const std::string& dir, const std::string& root, uint16_t port) {
  std::ofstream f(dir + "/nginx.conf");
  if (geteuid() == 0) f << "user root;\n";   // workers must read the test's folders
  // daemon off keeps the spawned pid as the master that nginx_kill signals and waitpid reaps; the
  // log format writes the four fields read_log parses: uri, status, bytes and the quoted Range.
  f << "worker_processes 1;\n"
       "daemon off;\n"
       "pid " << dir << "/nginx.pid;\n"
       "error_log " << dir << "/error.log;\n"
       "events { worker_connections 512; }\n"
       "http {\n"
       "  default_type application/octet-stream;\n"
       "  log_format kaldro '$request_uri $status $body_bytes_sent \"$http_range\"';\n"
       "  access_log " << dir << "/access.log kaldro;\n"
       "  client_body_temp_path " << dir << "/tmp/body;\n"
       "  proxy_temp_path " << dir << "/tmp/proxy;\n"
       "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
       "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
       "  scgi_temp_path " << dir << "/tmp/scgi;\n"
       "  sendfile on;\n"
       "  keepalive_requests 100000;\n"
       "  server {\n"
       "    listen 127.0.0.1:" << port << ";\n"
       "    root " << root << ";\n"
       "  }\n"
       "}\n";
}

std::string read_all(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A port that was free a moment ago (nginx may still lose it to someone else: then we retry).
uint16_t pick_port() {
  uint16_t port = 0;
  // Binds a listener only to learn a free port, then closes it so nginx can bind it; 0 when no
  // listener could be made.
  test_socket s = socket_listen_local(&port);
  socket_close(s);
  return s == no_socket ? 0 : port;
}
}  // namespace

bool nginx_launch(const std::string& dir, const std::string& root, uint16_t* port, long* pid, std::string* why) {
  if (access(nginx_binary, X_OK) != 0) {
    *why = std::string(nginx_binary) + " is not installed";
    return false;
  }
  // tmp must exist before nginx uses the temp paths the config names below it.
  std::filesystem::create_directories(dir + "/tmp");
  // Up to 5 attempts, each with a new port and a rewritten config; why keeps the error log of the
  // last failed one.
  for (int attempt = 0; attempt < 5; attempt++) {
    *port = pick_port();
    write_config(dir, root, *port);
    std::string conf = dir + "/nginx.conf";
    std::string err = dir + "/error.log";
    // -p sets the prefix, -c the config and -e the error log used before the config is read.
    const char* argv[] = {nginx_binary, "-p", dir.c_str(), "-c", conf.c_str(), "-e", err.c_str(), nullptr};
    pid_t child = 0;
    // A spawn failure returns at once, since another port would not help.
    if (posix_spawn(&child, nginx_binary, nullptr, nullptr, (char* const*)argv, environ) != 0) {
      *why = "cannot start nginx";
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int wstatus = 0;
      // A child that exits before the port answers ends the attempt instead of waiting the full 10
      // s.
      if (waitpid(child, &wstatus, WNOHANG) == child) break;   // it ended: probably the port
      if (socket_probe_local(*port)) {
        *pid = child;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Timeout or early exit: the child is stopped and reaped before the next attempt.
    nginx_kill(child);
    *why = "nginx did not start: " + read_all(err);
  }
  return false;
}

void nginx_kill(long pid) {
  // When the signal cannot be sent, a non-blocking waitpid still reaps the child if it already
  // ended.
  if (kill((pid_t)pid, SIGTERM) != 0) {
    waitpid((pid_t)pid, nullptr, WNOHANG);
    return;
  }
  // About 5 s of 10 ms polls for a clean exit, then SIGKILL and a blocking wait.
  for (int i = 0; i < 500; i++) {
    if (waitpid((pid_t)pid, nullptr, WNOHANG) == (pid_t)pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill((pid_t)pid, SIGKILL);
  waitpid((pid_t)pid, nullptr, 0);
}

std::string host_path(const std::string& linux_path) { return linux_path; }
