#!/usr/bin/env bash
# The window's start and idle cost, measured under Xvfb with the native launcher in preview mode:
#
#   bash bench/ui_window_start.sh [build folder]        (default build/linux; runs its own Xvfb)
#
# 1. Start to first frame (target <= 200 ms): the script notes the wall clock just before it starts
#    the launcher; the launcher, with KALDRO_TEST_HOOKS=1 KALDRO_TEST_FIRST_FRAME_LOG=1, logs the
#    wall clock at the end of its first draw ("window: first frame painted at <seconds>"). The
#    difference over 10 starts: median, best and worst.
# 2. Idle CPU (target <= 3 % of one core): the ready sample (--state=4, the 33 ms animation and the
#    100 ms preview timer running), 1 s to settle, then utime + stime from /proc/PID/stat over 10 s.
#    The download sample (--state=2, whose bar also redraws the base picture every 100 ms) is shown
#    beside it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
launcher=$build/kaldro-launcher
[ -x "$launcher" ] || { echo "build kaldro_launcher first ($launcher)" >&2; exit 1; }

work=$(mktemp -d)
n=120
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
Xvfb :$n -screen 0 1280x800x24 -noreset >/dev/null 2>&1 &
xvfb=$!
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
export DISPLAY=:$n HOME=$work XDG_CACHE_HOME=$work/cache KALDRO_TEST_HOOKS=1 KALDRO_TEST_FIRST_FRAME_LOG=1
printf 'pcm.!default { type null }\n' >"$work/.asoundrc"
cp "$launcher" "$work/kaldro-launcher"
log=$work/launcher-preview.log

# Starts the preview on a sample screen; sets pid.
start() {
  rm -f "$log"
  "$work/kaldro-launcher" --preview "--state=$1" >/dev/null 2>&1 &
  pid=$!
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

echo "== start to first frame (10 starts, Xvfb :$n)"
times=()
for _ in $(seq 10); do
  t0=$(date +%s.%N)
  start 4
  for _ in $(seq 400); do
    grep -q 'first frame painted at' "$log" 2>/dev/null && break
    sleep 0.01
  done
  t1=$(grep -o 'first frame painted at [0-9.]*' "$log" | awk '{ print $5 }')
  stop
  times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "  median %.1f ms, best %.1f ms, worst %.1f ms (target <= 200 ms)\n", v[int((NR + 1) / 2)], v[1], v[NR] }'

tick=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
for state in 4 2; do
  start "$state"
  sleep 1
  a=$(cpu_ticks "$pid")
  sleep 10
  b=$(cpu_ticks "$pid")
  stop
  label=$([ "$state" = 4 ] && echo "ready sample (idle)" || echo "download sample")
  awk -v a="$a" -v b="$b" -v t="$tick" -v l="$label" \
    'BEGIN { printf "== CPU over 10 s, %s: %.2f %% of one core%s\n", l, (b - a) / t / 10 * 100, l ~ /idle/ ? " (target <= 3 %)" : "" }'
done
