/*
 * Windows builds cannot launch nginx, so the constructor takes this reason, killing does nothing,
 * and absolute Linux paths get a drive prefix.
 */
#include "support/nginx_server.h"

bool nginx_launch(const std::string&, const std::string&, uint16_t*, long*, std::string* why) {
  *why =
      "no nginx: a Windows test binary cannot start it; start one with scripts/test-servers.sh and set "
      "KALDRO_TEST_NGINX_URL and KALDRO_TEST_NGINX_ROOT";
  return false;
}

void nginx_kill(long) {}

// Wine shows the Linux root as drive Z:.
std::string host_path(const std::string& linux_path) {
  return !linux_path.empty() && linux_path[0] == '/' ? "Z:" + linux_path : linux_path;
}
