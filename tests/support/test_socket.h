// Minimal TCP sockets on 127.0.0.1 for the test servers (BSD sockets or Winsock underneath).
#pragma once

#include <cstddef>
#include <cstdint>

typedef intptr_t test_socket;   // a file descriptor or a SOCKET
const test_socket no_socket = -1;

// A listening socket on 127.0.0.1; *port 0 picks a free port and receives it.
test_socket socket_listen_local(uint16_t* port);
// The next connection, waiting at most timeout_ms; no_socket when none came.
test_socket socket_accept(test_socket listener, int timeout_ms);
// Up to n bytes, waiting at most timeout_ms: the count, 0 at the end of the stream, -1 on error
// or time-out.
int socket_recv(test_socket s, void* dest, int n, int timeout_ms);
bool socket_send(test_socket s, const void* bytes, size_t n);
void socket_close(test_socket s);
// True when something accepts connections on 127.0.0.1:port.
bool socket_probe_local(uint16_t port);
