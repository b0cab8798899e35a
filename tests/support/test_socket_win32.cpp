/*
 * Implements the same test socket helpers on Winsock. A namespace-level initializer starts Winsock
 * once when the program loads; listen and probe return failure when that start failed. Waits go
 * through select with a timeval built from milliseconds, and send feeds the buffer in pieces
 * because Winsock's send takes an int length.
 */
#include "support/test_socket.h"

#include <winsock2.h>

namespace {
// Runs before main, so Winsock is started before any test calls these functions.
bool started = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

sockaddr_in local_address(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool wait_readable(SOCKET s, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Splits milliseconds into seconds and microseconds: 2500 ms gives {2, 500000}.
  timeval t = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores select's first argument; only the one socket is in the set, so a result of 1
  // means it is readable.
  return select(0, &set, nullptr, nullptr, &t) == 1;
}
}  // namespace

test_socket socket_listen_local(uint16_t* port) {
  if (!started) return no_socket;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return no_socket;
  sockaddr_in a = local_address(*port);
  int len = sizeof a;
  if (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 128) != 0 || getsockname(s, (sockaddr*)&a, &len) != 0) {
    closesocket(s);
    return no_socket;
  }
  *port = ntohs(a.sin_port);
  return (test_socket)s;
}

test_socket socket_accept(test_socket listener, int timeout_ms) {
  if (!wait_readable((SOCKET)listener, timeout_ms)) return no_socket;
  SOCKET s = accept((SOCKET)listener, nullptr, nullptr);
  return s == INVALID_SOCKET ? no_socket : (test_socket)s;
}

int socket_recv(test_socket s, void* dest, int n, int timeout_ms) {
  if (!wait_readable((SOCKET)s, timeout_ms)) return -1;
  return recv((SOCKET)s, (char*)dest, n, 0);
}

bool socket_send(test_socket s, const void* bytes, size_t n) {
  const char* p = (const char*)bytes;
  while (n > 0) {
    // Caps each send at 1048576 bytes so the length fits send's int parameter; the loop continues
    // until n reaches zero.
    int sent = send((SOCKET)s, p, n > 1048576 ? 1048576 : (int)n, 0);
    if (sent <= 0) return false;
    p += sent;
    n -= (size_t)sent;
  }
  return true;
}

void socket_close(test_socket s) {
  if (s != no_socket) closesocket((SOCKET)s);
}

bool socket_probe_local(uint16_t port) {
  if (!started) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in a = local_address(port);
  bool ok = connect(s, (sockaddr*)&a, sizeof a) == 0;
  closesocket(s);
  return ok;
}
