#!/usr/bin/env bash
# The chunk download benchmark against nginx on loopback, beside curl:
#   bash bench/transfer_download.sh [build folder] [work folder]
# The build folder holds bench/kaldro_bench_transfer_download (default build/linux, a Release build
# gives the figures worth quoting). The work folder keeps the generated 1 GiB release between runs
# (default: <build folder>/bench-transfer).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/linux}
work=${2:-$build/bench-transfer}
program=$build/bench/kaldro_bench_transfer_download
[ -x "$program" ] || { echo "build $program first (ninja -C $build kaldro_bench_transfer_download)" >&2; exit 1; }
root=$work/root
eval "$(scripts/test-servers.sh start "$root")"
trap 'scripts/test-servers.sh stop "$root"' EXIT
"$program"
