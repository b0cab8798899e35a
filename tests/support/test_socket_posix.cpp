/*
 * Implements the test socket helpers with BSD sockets on the loopback address. accept and recv
 * first wait with poll, so a silent peer ends in a time-out instead of a hang. Sockets are opened
 * close-on-exec, send loops until the whole buffer is written, and the probe opens a throwaway
 * connection to see whether a port answers.
 */
#include "support/test_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
sockaddr_in local_address(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}
}  // namespace

test_socket socket_listen_local(uint16_t* port) {
  // SOCK_CLOEXEC keeps this descriptor out of programs the tests start.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return no_socket;
  int on = 1;
  // Lets a test rebind a fixed port that an earlier run left in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = local_address(*port);
  socklen_t len = sizeof a;
  // getsockname reads back the port the kernel chose when *port was 0.
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 128) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
    close(fd);
    return no_socket;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

test_socket socket_accept(test_socket listener, int timeout_ms) {
  if (!wait_readable((int)listener, timeout_ms)) return no_socket;
  int fd = accept4((int)listener, nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? no_socket : fd;
}

int socket_recv(test_socket s, void* dest, int n, int timeout_ms) {
  if (!wait_readable((int)s, timeout_ms)) return -1;
  return (int)recv((int)s, dest, (size_t)n, 0);
}

bool socket_send(test_socket s, const void* bytes, size_t n) {
  const char* p = (const char*)bytes;
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process; short writes advance p and repeat.
    ssize_t sent = send((int)s, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= (size_t)sent;
  }
  return true;
}

void socket_close(test_socket s) {
  // Closing no_socket is ignored, so callers can close unconditionally.
  if (s != no_socket) close((int)s);
}

bool socket_probe_local(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = local_address(port);
  bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
  close(fd);
  return ok;
}
