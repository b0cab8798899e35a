#!/usr/bin/env bash
# Publishing benchmark: kaldro-publish beside casync, zsync and rsync on one generated folder pair.
#
#   bench/publish_compare.sh [BUILD_DIR] [WORK_DIR] [SIZE_MIB]
#
# BUILD_DIR holds a Release build with the targets kaldro_publish, kaldro_bench_publish_gen and
# kaldro_bench_publish_delta (default build/linux). WORK_DIR gets the folders (default
# /tmp/kaldro-publish-bench, about 5 x SIZE_MIB of disk; the generated pair is reused). Every tool runs on warm caches, in this
# one run, with the same 16/64/256 KiB chunk sizes where it has chunks at all. Figures are
# printed, never asserted.
set -euo pipefail

build=${1:-build/linux}
work=${2:-/tmp/kaldro-publish-bench}
size=${3:-1024}
level=${KALDRO_BENCH_LEVEL:-}
pub=$build/tools/kaldro-publish
gen=$build/bench/kaldro_bench_publish_gen
delta=$build/bench/kaldro_bench_publish_delta
for tool in "$pub" "$gen" "$delta"; do
  [ -x "$tool" ] || { echo "missing $tool: ninja -C $build kaldro_publish kaldro_bench_publish_gen kaldro_bench_publish_delta" >&2; exit 2; }
done
for tool in casync zsyncmake zsync rsync nginx zstd tar; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 2; }
done

# The generated pair is kept between runs (it is deterministic); everything else is made anew.
stamp="$work/generated-$size"
if [ ! -f "$stamp" ]; then
  rm -rf "$work"
  mkdir -p "$work"
  "$gen" "$work" "$size"
  touch "$stamp"
fi
find "$work" -mindepth 1 -maxdepth 1 ! -name v1 ! -name v2 ! -name "$(basename "$stamp")" -exec rm -rf {} +
sync

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
# Runs a command and prints "wall cpu" in seconds (cpu = user + system): the machine may be shared.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$work/time.txt"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
sum_sizes() { find "$@" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {printf "%d\n", s}'; }
mib() { awk -v a="$1" 'BEGIN {printf "%.1f", a / 1048576}'; }

# kaldro-publish: v1, then v2 against v1's manifest.
"$pub" keygen --secret "$work/k.key" >/dev/null
level_opt=()
[ -n "$level" ] && level_opt=(--level "$level")
read -r kaldro_v1 kaldro_v1_cpu < <(timed "$pub" release --quiet --secret "$work/k.key" --source "$work/v1" \
  --out "$work/tree" --release v1 "${level_opt[@]}")
read -r kaldro_v2 kaldro_v2_cpu < <(timed "$pub" release --quiet --secret "$work/k.key" --source "$work/v2" \
  --out "$work/tree" --release v2 --base "$work/tree/manifests/v1.manifest" "${level_opt[@]}")
kaldro_delta=$("$delta" "$work/tree/manifests/v1.manifest" "$work/tree/manifests/v2.manifest")
field() { echo "$kaldro_delta" | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# casync make with the same chunk sizes, one store for both releases: v2's new chunks are what
# v2 adds to the store.
casync_opts=(--store="$work/casync.castr" --chunk-size=16384:65536:262144)
read -r casync_v1 casync_v1_cpu < <(timed casync make "${casync_opts[@]}" "$work/casync-v1.caidx" "$work/v1")
store_v1=$(sum_sizes "$work/casync.castr")
files_v1=$(find "$work/casync.castr" -type f | wc -l)
read -r casync_v2 casync_v2_cpu < <(timed casync make "${casync_opts[@]}" "$work/casync-v2.caidx" "$work/v2")
casync_new=$(( $(sum_sizes "$work/casync.castr") - store_v1 ))
casync_new_chunks=$(( $(find "$work/casync.castr" -type f | wc -l) - files_v1 ))

# zsync over a tar of each release, fetched from a real nginx on loopback.
tar --sort=name --mtime=@0 --owner=0 --group=0 -cf "$work/v1.tar" -C "$work/v1" .
tar --sort=name --mtime=@0 --owner=0 --group=0 -cf "$work/v2.tar" -C "$work/v2" .
mkdir -p "$work/www" "$work/nginx"
mv "$work/v2.tar" "$work/www/v2.tar"
t0=$(now)
(cd "$work/www" && zsyncmake -u v2.tar -o v2.tar.zsync v2.tar >/dev/null 2>&1)
zsyncmake_time=$(secs "$t0" "$(now)")
port=$(( 20000 + RANDOM % 20000 ))
cat > "$work/nginx/nginx.conf" <<CONF
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null
trap 'kill "$(cat "$work/nginx/nginx.pid" 2>/dev/null)" 2>/dev/null || true' EXIT
sleep 0.5
(cd "$work" && zsync -q -i v1.tar -o v2-zsync.tar "http://127.0.0.1:$port/v2.tar.zsync" >/dev/null 2>&1) || true
zsync_bytes=$(awk '{s += $10} END {printf "%d\n", s}' "$work/nginx/access.log")
cmp -s "$work/v2-zsync.tar" "$work/www/v2.tar" && zsync_ok=ok || zsync_ok=FAILED
kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
trap - EXIT

# rsync's delta transfer (what it would send v1 -> v2), literal bytes and the batch compressed.
rsync_stats=$(rsync -a --no-whole-file --stats --only-write-batch="$work/rsync.batch" "$work/v2/" "$work/v1/")
rsync_literal=$(echo "$rsync_stats" | sed -n 's/^Literal data: \([0-9,]*\) bytes.*/\1/p' | tr -d ,)
rsync_batch_zst=$(zstd -q -3 -c "$work/rsync.batch" | wc -c)

v1_bytes=$(sum_sizes "$work/v1")
v2_bytes=$(sum_sizes "$work/v2")
row() { printf '  %-34s %8s %8s  %8s %8s\n' "$@"; }
line() { printf '  %-34s %8s   %s\n' "$@"; }
echo
echo "publishing benchmark: v1 $(mib "$v1_bytes") MiB, v2 $(mib "$v2_bytes") MiB ($(find "$work/v2" -type f | wc -l) files)," \
  "chunks 16/64/256 KiB, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '  %-34s %8s %8s  %8s %8s\n' "publish time (s)" "v1 wall" "v1 cpu" "v2 wall" "v2 cpu"
row "kaldro-publish${level:+ --level $level}" "$kaldro_v1" "$kaldro_v1_cpu" "$kaldro_v2" "$kaldro_v2_cpu"
row "casync make" "$casync_v1" "$casync_v1_cpu" "$casync_v2" "$casync_v2_cpu"
row "ratio casync/kaldro" "$(ratio "$casync_v1" "$kaldro_v1")" "$(ratio "$casync_v1_cpu" "$kaldro_v1_cpu")" \
  "$(ratio "$casync_v2" "$kaldro_v2")" "$(ratio "$casync_v2_cpu" "$kaldro_v2_cpu")"
row "zsyncmake (v2 tar only)" "" "" "$zsyncmake_time" ""
echo
printf '  %-34s %8s\n' "v1 -> v2 update download" "MiB"
line "kaldro new chunks (compressed)" "$(mib "$(field new_comp_bytes)")" "$(field new_chunks) chunks"
line "kaldro with range overfetch" "$(mib "$(field download_bytes)")" "$(field range_requests) range requests"
line "casync new chunks (compressed)" "$(mib "$casync_new")" "$casync_new_chunks chunks"
line "zsync (bytes served, uncompressed)" "$(mib "$zsync_bytes")" "result $zsync_ok"
line "rsync literal data (uncompressed)" "$(mib "$rsync_literal")" ""
line "rsync batch, zstd -3" "$(mib "$rsync_batch_zst")" ""
line "full v2 release (kaldro)" "$(mib "$(field v2_comp_bytes)")" "compressed"
