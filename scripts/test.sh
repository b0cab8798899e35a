#!/usr/bin/env bash
# The one test command, for people and CI alike:   bash scripts/test.sh
# Installs what a fresh Debian 12 machine lacks, builds the static Windows dependencies (cached),
# builds the linux, linux-asan, linux-tsan, linux-fuzz and win64 presets, then runs the native tests
# plainly and under AddressSanitizer/UBSan, the tests that start threads under ThreadSanitizer,
# every fuzz target for a short while, and the Windows tests under Wine. Exits non-zero if any step
# fails.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
exec </dev/null   # nothing may wait for input: CI has none

summary=()
failed=0

# Runs one step under a banner and records its outcome and duration; returns its status.
step() {
  local name=$1
  shift
  local start=$SECONDS status outcome=ok
  printf '\n==> %s\n' "$name"
  "$@"
  status=$?
  if [ $status -ne 0 ]; then
    outcome="FAILED ($status)"
    failed=1
  fi
  summary+=("$(printf '  %-30s %-12s %5ds' "$name" "$outcome" $((SECONDS - start)))")
  return $status
}

skip() {
  summary+=("$(printf '  %-30s %-12s' "$1" "skipped")")
  failed=1
}

build_preset() { cmake --preset "$1" && cmake --build --preset "$1"; }

print_summary() {
  printf '\n==> summary\n'
  printf '%s\n' "${summary[@]}"
  if [ $failed -eq 0 ]; then echo "all steps passed (${SECONDS}s)"; else echo "FAILED (${SECONDS}s)"; fi
}

if ! step "install dependencies" bash scripts/install-deps.sh; then
  print_summary
  exit 1
fi

built=()
step "windows dependencies" bash scripts/build-win-deps.sh
win_deps=$?
for preset in linux linux-asan linux-tsan linux-fuzz win64; do
  if [ $preset = win64 ] && [ $win_deps -ne 0 ]; then
    skip "build $preset"
    continue
  fi
  step "build $preset" build_preset $preset && built+=("$preset")
done

# The window tests drive the launcher on a bare X server: one Xvfb for the native test steps, on
# the first free display from :99, stopped at the end (the Windows test binary runs without one).
# They also drive the Windows launcher under Wine when it is built.
start_display() {
  local n=99
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  Xvfb :$n -screen 0 1280x800x24 -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -e /tmp/.X11-unix/X$n ] && break
    sleep 0.1
  done
  if [ -e /tmp/.X11-unix/X$n ] && kill -0 $xvfb_pid 2>/dev/null; then
    test_display=:$n
  else
    echo "test: Xvfb did not start; the window tests will be skipped" >&2
  fi
}
test_display=
stop_display() { [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null; }
trap stop_display EXIT
start_display
if [ -f build/win64/KALDRO_Launcher.exe ]; then
  export KALDRO_WIN_LAUNCHER=$PWD/build/win64/KALDRO_Launcher.exe
fi

# The Windows tests under Wine cannot start Linux programs: they get an nginx started here.
test_win64() {
  local root=build/win64/test-www status
  eval "$(bash scripts/test-servers.sh start "$root")" || return 1
  ctest --preset win64
  status=$?
  bash scripts/test-servers.sh stop "$root"
  return $status
}

# Short runs that catch a regression in a parser; long runs are scripts/fuzz.sh with more seconds.
fuzz_short() { bash scripts/fuzz.sh all 20; }

for preset in linux linux-asan linux-tsan linux-fuzz win64; do
  if [[ " ${built[*]} " == *" $preset "* ]]; then
    if [ $preset = win64 ]; then
      step "test $preset" test_win64
    elif [ $preset = linux-fuzz ]; then
      step "fuzz (20 s per target)" fuzz_short
    else
      step "test $preset" env -u DISPLAY ${test_display:+DISPLAY=$test_display} ctest --preset $preset
    fi
  else
    skip "test $preset"
  fi
done

print_summary
exit $failed
