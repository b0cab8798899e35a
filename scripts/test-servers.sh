#!/usr/bin/env bash
# Starts or stops an nginx on 127.0.0.1 that serves a folder, for programs that cannot start one
# themselves: the Windows test binary under Wine, and the transfer benchmark.
#
#   eval "$(scripts/test-servers.sh start <root>)"   # starts nginx, prints the export line
#   ... run the tests (Wine sees <root> as Z:<root>) ...
#   scripts/test-servers.sh stop <root>
#
# The export line sets KALDRO_TEST_NGINX_URL (http://127.0.0.1:<port>, serving <root>),
# KALDRO_TEST_NGINX_ROOT (<root>, absolute) and KALDRO_TEST_NGINX_LOG (its access log). The tests'
# nginx fixture uses that server when these are set. Config, pid, logs and temp folders live in
# "<root>.nginx" beside the root; stop removes that folder and leaves the root alone.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop <root>" >&2
  exit 64
}

[ $# -eq 2 ] || usage
cmd=$1
mkdir -p "$2"
root=$(cd "$2" && pwd)
state=$root.nginx
nginx=/usr/sbin/nginx

stop_server() {
  [ -f "$state/nginx.pid" ] || return 0
  local pid
  pid=$(cat "$state/nginx.pid")
  if kill -TERM "$pid" 2>/dev/null; then
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  fi
  rm -f "$state/nginx.pid"
}

write_config() {
  local port=$1
  {
    [ "$(id -u)" -ne 0 ] || echo "user root;" # workers must read the tests' folders
    cat <<EOF
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  log_format kaldro '\$request_uri \$status \$body_bytes_sent "\$http_range"';
  access_log $state/access.log kaldro;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
EOF
  } >"$state/nginx.conf"
}

case $cmd in
start)
  [ -x "$nginx" ] || { echo "test-servers: $nginx not installed" >&2; exit 1; }
  stop_server
  mkdir -p "$state/tmp"
  # A random port; nginx refuses to start on a taken one, and then another is tried.
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    write_config $port
    if "$nginx" -p "$state" -c "$state/nginx.conf" -e "$state/error.log" 2>>"$state/start.log"; then
      for _ in $(seq 100); do
        [ -s "$state/nginx.pid" ] && break
        sleep 0.05
      done
      echo "export KALDRO_TEST_NGINX_URL=http://127.0.0.1:$port KALDRO_TEST_NGINX_ROOT=$root KALDRO_TEST_NGINX_LOG=$state/access.log"
      exit 0
    fi
  done
  echo "test-servers: nginx did not start:" >&2
  tail -n 5 "$state/start.log" >&2
  exit 1
  ;;
stop)
  stop_server
  rm -rf "$state"
  ;;
*)
  usage
  ;;
esac
