#!/usr/bin/env bash
# Runs one libFuzzer target for a while:   bash scripts/fuzz.sh TARGET SECONDS
#   TARGET: json channel news manifest store_index journal settings cursor range_body (or "all": each in turn)
# Builds the linux-fuzz preset's target first (clang, AddressSanitizer, UBSan). Starts from the seed
# corpus in fuzz/corpus/TARGET; what the run learns goes to build/linux-fuzz/corpus/TARGET, and a
# crashing input to build/linux-fuzz/findings/ (turn it into a case of the normal tests).
# Exits non-zero when the target finds a fault.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

targets=(json channel news manifest store_index journal settings cursor range_body)
usage() {
  echo "usage: $0 TARGET|all SECONDS   (targets: ${targets[*]})" >&2
  exit 64
}
[ $# -eq 2 ] || usage
[[ $2 =~ ^[0-9]+$ ]] || usage
if [ "$1" = all ]; then
  names=("${targets[@]}")
else
  [[ " ${targets[*]} " == *" $1 "* ]] || usage
  names=("$1")
fi

build=build/linux-fuzz
if [ ! -f $build/build.ninja ]; then cmake --preset linux-fuzz >/dev/null || exit 1; fi
ninja -C $build -j2 "${names[@]/#/kaldro_fuzz_}" >/dev/null || exit 1

status=0
for name in "${names[@]}"; do
  mkdir -p $build/corpus/$name $build/findings
  # -rss_limit_mb: a parser that holds more than this for one input is a finding too.
  $build/fuzz/kaldro_fuzz_$name $build/corpus/$name fuzz/corpus/$name -max_total_time="$2" -rss_limit_mb=512 \
    -timeout=10 -print_final_stats=1 -artifact_prefix=$build/findings/$name- >$build/fuzz-$name.log 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' $build/fuzz-$name.log)
  if [ $rc -eq 0 ]; then
    echo "fuzz $name: ${runs:-?} inputs in $2 s, nothing found"
  else
    echo "fuzz $name: FOUND a fault (see $build/fuzz-$name.log and $build/findings/)"
    tail -n 30 $build/fuzz-$name.log
    status=1
  fi
done
exit $status
