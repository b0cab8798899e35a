// The HTTP client against a real nginx that speaks TLS 1.3 only, with a certificate made for the
// test and trusted through the client's test hook: TLS 1.3 is allowed, and an HTTP status over a
// secure connection is an answer that never falls back to plain http.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/test_socket.h"
#include "transfer/http.h"

extern char** environ;

namespace {

// nginx on 127.0.0.1 with TLS 1.3 only, serving a folder; url empty (and why set) when it cannot run.
struct tls_nginx {
  temp_dir dir;
  std::string url, root, why;
  long pid = 0;

  tls_nginx() {
    root = dir / "www";
    std::string key = dir / "key.pem", cert = dir / "cert.pem";
    program_result made = run_program({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                                       "-days", "2", "-subj", "/CN=localhost", "-addext",
                                       "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                                      {});
    if (made.exit_code != 0) {
      why = "openssl could not make a certificate: " + made.output;
      return;
    }
    if (access("/usr/sbin/nginx", X_OK) != 0) {
      why = "/usr/sbin/nginx is not installed";
      return;
    }
    uint16_t port = 0;
    socket_close(socket_listen_local(&port));
    write_text_file(root + "/doc.txt", "secure document");
    std::string d = dir.path;
    write_text_file(d + "/tmp/.keep", "");
    std::ofstream f(d + "/nginx.conf");
    if (geteuid() == 0) f << "user root;\n";
    f << "worker_processes 1;\ndaemon off;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
      << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << d << "/tmp/scgi;\n"
      << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    ssl_protocols TLSv1.3;\n"
      << "    ssl_certificate " << cert << ";\n    ssl_certificate_key " << key << ";\n    root " << root << ";\n"
      << "    location = /broken { return 500; }\n  }\n}\n";
    f.close();
    std::string conf = d + "/nginx.conf", err = d + "/error.log";
    const char* argv[] = {"/usr/sbin/nginx", "-p", d.c_str(), "-c", conf.c_str(), "-e", err.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, (char* const*)argv, environ) != 0) {
      why = "cannot start nginx";
      return;
    }
    pid = child;
    for (int i = 0; i < 500 && !socket_probe_local(port); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!socket_probe_local(port)) {
      why = "nginx did not start: " + read_text_file(err);
      return;
    }
    url = "https://127.0.0.1:" + std::to_string(port);
    ca = cert;
  }
  ~tls_nginx() {
    if (pid) nginx_kill(pid);
  }
  std::string ca;   // the certificate, to be trusted by the client
};

}  // namespace

TEST(http_tls, tls13_only_server_and_statuses_that_never_fall_back) {
  tls_nginx server;
  if (server.url.empty()) GTEST_SKIP() << server.why;
  ASSERT_TRUE(http_init());
  http_forget_hosts();
  double saved_scale = http_wait_scale.load();
  http_wait_scale = 0.01;
  http_test_ca_file = server.ca.c_str();
  struct row {
    const char* path;
    int result;
  } cases[] = {
      {"/doc.txt", 0},    // a TLS 1.3 handshake
      {"/missing", 1},    // 404 over https: the server's answer
      {"/broken", 1},     // 500 over https, after its attempts
  };
  byte_buf body = {};
  for (const row& c : cases) {
    SCOPED_TRACE(c.path);
    log_capture log;
    EXPECT_EQ(fetch_url((server.url + c.path).c_str(), 4096, &body), c.result);
    if (c.result == 0) EXPECT_EQ(std::string((const char*)body.data, body.len), "secure document");
    EXPECT_EQ(log.count(" failed, http://"), 0u) << log.joined();
    EXPECT_FALSE(http_host_prefers_plain((server.url + c.path).c_str()));
  }
  buf_free(&body);
  http_test_ca_file = nullptr;
  http_wait_scale = saved_scale;
}
