#!/usr/bin/env bash
# The download limit against nginx on loopback, at 1 MiB/s and 10 MiB/s for over 20 s each:
#   bash bench/transfer_rate_limit.sh [build folder]
# The build folder holds bench/kaldro_bench_transfer_rate_limit (default build/linux).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/linux}
program=$build/bench/kaldro_bench_transfer_rate_limit
[ -x "$program" ] || { echo "build $program first (ninja -C $build kaldro_bench_transfer_rate_limit)" >&2; exit 1; }
root=$build/bench-rate-limit
eval "$(scripts/test-servers.sh start "$root")"
trap 'scripts/test-servers.sh stop "$root"; rm -rf "$root"' EXIT
"$program"
