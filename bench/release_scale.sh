#!/usr/bin/env bash
# How the launcher scales to a big release, on loopback:
#   bash bench/release_scale.sh [build folder] [work folder] [SIZE_GIB] [loop]
#
# A synthetic release of SIZE_GIB (default 1; about 10,000 files and 24,000 chunks per GiB, see
# bench/release_scale_gen.cpp) is published with kaldro-publish as v1, then a v2 with about 5 % of
# its chunks changed, into WORK/scale-<SIZE>g/site (made once and kept between runs: remove that
# folder to make it again; the generated source folder is removed once both releases are
# published). A signed channel is written each run, nginx serves the tree (scripts/test-servers.sh),
# and the real launcher, headless, as a player runs it:
#   1. first install of v1 into an empty game folder,
#   2. the same again on the installed folder (must download nothing),
#   3. the update to v2.
# Each step's wall time, peak memory (max RSS from /usr/bin/time), bytes written (its block
# outputs, ru_oublock x 512) and peak extra space (the game's file system sampled every 0.1 s) of
# the launcher process are printed beside references over the same bytes, in the same run: cp -r + sync of the installed
# files (for the update: of the files it changed) and curl of the bundles from the same nginx (for
# the update: the new bundles). The page cache is flushed (sync; echo 3 > drop_caches) before every
# measured command, launcher and reference alike, so every figure is a cold-cache one; without
# root, all of them run on warm caches and the header says so. Each run's figures are kept in
# WORK/scale-<SIZE>g/figures, and the time growth from every smaller size measured in WORK is
# printed at the end, beside the references' growth over the same bytes (a disk whose write cache
# holds 1 GiB but not 10 makes even cp + sync grow faster than the size). Figures are printed, never
# asserted.
#
# With "loop" (as root) the game folder and the cp reference live on a file system of their own:
# an ext4 image of 3 x SIZE + 1 GiB, loop-mounted in WORK, whose flushes cost what a SATA disk's do
# (about 4 ms), as a new player's separate game drive; it is unmounted and deleted at the end.
#
# The build folder holds kaldro-launcher, tools/kaldro-publish and bench/kaldro_bench_release_scale_gen
# and bench/kaldro_bench_publish_delta (default build/linux: the linux preset is RelWithDebInfo,
# optimized like the other benchmarks' builds). Disk: about 1.1 x SIZE kept, and 1.1 x SIZE more while
# it runs (the game folder).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$(pwd)
build=$(cd "${1:-build/linux}" && pwd)
mkdir -p "${2:-$build/bench-scale}"
work=$(cd "${2:-$build/bench-scale}" && pwd)
size=${3:-1}
on_loop=${4:-}
launcher_bin=$build/kaldro-launcher
pub=$build/tools/kaldro-publish
gen=$build/bench/kaldro_bench_release_scale_gen
delta=$build/bench/kaldro_bench_publish_delta
for tool in "$launcher_bin" "$pub" "$gen" "$delta"; do
  [ -x "$tool" ] || { echo "missing $tool: ninja -C $build kaldro_launcher kaldro_publish" \
    "kaldro_bench_release_scale_gen kaldro_bench_publish_delta" >&2; exit 2; }
done
for tool in /usr/bin/time /usr/bin/curl /usr/sbin/nginx; do
  [ -x "$tool" ] || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 2; }
done

data=$work/scale-${size}g
site=$data/site
run=$data/run
unset DISPLAY WAYLAND_DISPLAY

cold=no
[ -w /proc/sys/vm/drop_caches ] && cold=yes
drop_caches() {
  sync
  if [ $cold = yes ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
kib_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# Runs a command under /usr/bin/time; prints "wall_seconds max_rss_kib".
timed() {
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "$@" >&2
  cat "$data/time.txt"
}

# The release, made once: v1 and v2 published into one tree, as a publisher ships them.
if [ ! -f "$data/published" ]; then
  rm -rf "$data"
  mkdir -p "$data"
  echo "making the ${size} GiB release in $data (once)"
  "$gen" v1 "$data/source" "$size"
  "$pub" keygen --secret "$data/bench.key" >"$data/pubkey"
  t=$(timed "$pub" release --quiet --secret "$data/bench.key" --source "$data/source" --out "$site" --release v1)
  echo "  published v1 in ${t% *}s, peak memory $(kib_mib "${t#* }") MiB"
  ls "$site/bundles" >"$data/bundles-v1"
  "$gen" v2 "$data/source" "$size" "$data/changed"
  t=$(timed "$pub" release --quiet --secret "$data/bench.key" --source "$data/source" --out "$site" --release v2 \
    --base "$site/manifests/v1.manifest")
  echo "  published v2 in ${t% *}s, peak memory $(kib_mib "${t#* }") MiB"
  rm -rf "$data/source"
  touch "$data/published"
fi
pubkey=$(cat "$data/pubkey")

rm -rf "$run"
mkdir -p "$run/launcher" "$run/disk"
disk=$run/disk
cleanup() {
  bash "$repo/scripts/test-servers.sh" stop "$site"
  if mountpoint -q "$disk"; then umount "$disk" && rm -f "$run/disk.img"; fi
}
trap cleanup EXIT
if [ "$on_loop" = loop ]; then
  [ "$(id -u)" -eq 0 ] || { echo "loop needs root" >&2; exit 2; }
  truncate -s "$((size * 3 + 1))G" "$run/disk.img"
  mkfs.ext4 -q -F "$run/disk.img"
  mount -o loop "$run/disk.img" "$disk"
fi
game=$disk/game
copy=$disk/copy
cp "$launcher_bin" "$run/launcher/kaldro-launcher"
eval "$(bash "$repo/scripts/test-servers.sh" start "$site")"
url=$KALDRO_TEST_NGINX_URL
access_log=$KALDRO_TEST_NGINX_LOG
cat >"$run/launcher/launcher.json" <<JSON
{
  "install_dir": "$game",
  "channel_url": "$url/channels/live.json",
  "pubkey": "$pubkey"
}
JSON
publish_channel() {
  "$pub" channel --secret "$data/bench.key" --out "$site" --release "$1" --base-url "$url" >/dev/null
}

# Bytes nginx sent after access log line $1 (only for paths that start with $2, when given).
served_since() { tail -n +"$(($1 + 1))" "$access_log" | awk -v p="${2:-}" 'index($1, p) == 1 { s += $3 } END { print s + 0 }'; }
# Bytes in use on the game's file system.
used_bytes() { df -B1 --output=used "$disk" | tail -n 1 | tr -d ' '; }
# One launcher pass; sets wall, rss (KiB), written, peak (bytes above the start), fetched and
# bundle_bytes (bytes).
launcher_pass() {
  local name=$1 before rc=0 base
  drop_caches
  before=$(wc -l <"$access_log")
  base=$(used_bytes)
  echo "$base" >"$run/used.txt"
  (while :; do used_bytes >>"$run/used.txt"; sleep 0.1; done) &
  local sampler=$!
  /usr/bin/time -f '%e %M %O' -o "$run/time.txt" "$run/launcher/kaldro-launcher" --headless >"$run/$name.out" 2>&1 || rc=$?
  kill "$sampler" 2>/dev/null
  wait "$sampler" 2>/dev/null || true
  [ $rc -eq 0 ] || { echo "launcher ($name) ended with $rc; see $run/$name.out and $run/launcher/launcher.log" >&2; exit 1; }
  cp "$run/launcher/launcher.log" "$run/$name.log"
  read -r wall rss blocks <"$run/time.txt"
  written=$((blocks * 512))
  peak=$(awk -v b="$base" '$1 > m { m = $1 } END { print (m > b ? m - b : 0) }' "$run/used.txt")
  fetched=$(served_since "$before")
  bundle_bytes=$(served_since "$before" /bundles/)
}
# curl of the given site paths from the same nginx, one connection; sets wall and fetched.
curl_paths() {
  local config=$run/curl.txt
  : >"$config"
  for p in "$@"; do printf 'url = "%s/%s"\noutput = "/dev/null"\n' "$url" "$p" >>"$config"; done
  drop_caches
  /usr/bin/time -f '%e %M' -o "$run/time.txt" curl -sSf -K "$config" -w '%{size_download}\n' >"$run/curl.out"
  read -r wall _ <"$run/time.txt"
  fetched=$(awk '{ s += $1 } END { print s + 0 }' "$run/curl.out")
}
# cp -r of the given paths inside the game folder, then sync; sets wall and copied.
cp_paths() {
  rm -rf "$copy"
  mkdir -p "$copy"
  drop_caches
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$game" && cp -r --parents "$@" "$copy" && sync)
  t1=$(date +%s.%N)
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  copied=$(du -sb "$copy" | cut -f1)
  rm -rf "$copy"
}

delta_v2=$("$delta" "$site/manifests/v1.manifest" "$site/manifests/v2.manifest")
field() { echo "$delta_v2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
delta_v1=$("$delta" "$site/manifests/v2.manifest" "$site/manifests/v1.manifest")
v1_chunks=$(echo "$delta_v1" | tr ' ' '\n' | sed -n 's/^v2_chunks=//p')
mapfile -t v1_bundles < <(sed 's|^|bundles/|' "$data/bundles-v1")
mapfile -t v2_bundles < <(ls "$site/bundles" | grep -vxF -f "$data/bundles-v1" | sed 's|^|bundles/|')

declare -A W R F WR PK   # launcher wall, peak memory (KiB), fetched, written and peak extra bytes by step
declare -A CPW CPB CUW CUB   # cp + sync wall and bytes, curl wall and bytes by step

# 1. First install.
publish_channel v1
launcher_pass install
W[install]=$wall R[install]=$rss F[install]=$fetched WR[install]=$written PK[install]=$peak
curl_paths manifests/v1.manifest manifests/v1.manifest.sig "${v1_bundles[@]}"
CUW[install]=$wall CUB[install]=$fetched
mapfile -t top < <(cd "$game" && ls -A | grep -vx .zrq)
cp_paths "${top[@]}"
CPW[install]=$wall CPB[install]=$copied
release_bytes=$copied
release_files=$(find "$game" -path "$game/.zrq" -prune -o -type f -print | wc -l)

# 2. Unchanged re-check: the references are the same as for the install.
launcher_pass recheck
W[recheck]=$wall R[recheck]=$rss F[recheck]=$fetched WR[recheck]=$written PK[recheck]=$peak
recheck_bundle_bytes=$bundle_bytes
CPW[recheck]=${CPW[install]} CPB[recheck]=${CPB[install]} CUW[recheck]=${CUW[install]} CUB[recheck]=${CUB[install]}

# 3. Update to v2.
publish_channel v2
launcher_pass update
W[update]=$wall R[update]=$rss F[update]=$fetched WR[update]=$written PK[update]=$peak
curl_paths manifests/v2.manifest manifests/v2.manifest.sig "${v2_bundles[@]}"
CUW[update]=$wall CUB[update]=$fetched
mapfile -t changed <"$data/changed"
cp_paths "${changed[@]}"
CPW[update]=$wall CPB[update]=$copied

verified=ok
"$pub" verify --quiet --pubkey "$pubkey" --manifest "$site/manifests/v2.manifest" --install "$game" >"$run/verify.out" 2>&1 ||
  verified="FAILED (see $run/verify.out)"

echo
echo "release scale: ${size} GiB release, $release_files files, $(mib "$release_bytes") MiB, $v1_chunks chunks;" \
  "v2 changes $(field new_chunks) chunks ($(mib "$(field new_comp_bytes)") MiB compressed) in ${#changed[@]} files"
echo "game folder on: $([ "$on_loop" = loop ] && echo 'a loop-mounted ext4 image of its own' || echo "the file system of $run")"
echo "page cache: $([ $cold = yes ] && echo 'flushed before every measured command (cold)' || echo 'NOT flushed (not root): warm figures')";\
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); installed folder matches v2: $verified"
echo
printf '  %-16s %9s %9s %11s %11s %11s   %9s %11s   %9s %11s\n' "step" "launcher" "peak mem" "fetched" "written" \
  "peak space" "cp+sync" "copied" "curl" "fetched"
printf '  %-16s %9s %9s %11s %11s %11s   %9s %11s   %9s %11s\n' "" "s" "MiB" "MiB" "MiB" "MiB" "s" "MiB" "s" "MiB"
label() { case $1 in install) echo "first install" ;; recheck) echo "unchanged check" ;; update) echo "update to v2" ;; esac; }
: >"$data/figures"
for step in install recheck update; do
  printf '  %-16s %9s %9s %11s %11s %11s   %9s %11s   %9s %11s\n' "$(label $step)" "${W[$step]}" \
    "$(kib_mib "${R[$step]}")" "$(mib "${F[$step]}")" "$(mib "${WR[$step]}")" "$(mib "${PK[$step]}")" "${CPW[$step]}" \
    "$(mib "${CPB[$step]}")" "${CUW[$step]}" "$(mib "${CUB[$step]}")"
  echo "$step $release_bytes ${W[$step]} ${R[$step]} ${CPW[$step]} ${CUW[$step]}" >>"$data/figures"
done
echo "  the unchanged check fetched $recheck_bundle_bytes bundle bytes (must be 0); peak memory target at 10 GiB: <= 300 MiB"
echo "  first install: wrote x$(ratio "${WR[install]}" "$release_bytes") and held at its peak x$(ratio "${PK[install]}" \
  "$release_bytes") the game's size; time x$(ratio "${W[install]}" "$(awk -v a="${CPW[install]}" -v b="${CUW[install]}" \
  'BEGIN { print (a > b ? a : b) }')") max(cp+sync, curl)"

# Growth of the launcher's time from every smaller size measured in this work folder.
for other in "$work"/scale-*g/figures; do
  [ "$other" != "$data/figures" ] && [ -f "$other" ] || continue
  osize=$(basename "$(dirname "$other")" | sed 's/^scale-//; s/g$//')
  awk -v a="$osize" -v b="$size" 'BEGIN { exit !(a < b) }' || continue
  while read -r step obytes owall orss ocp ocurl; do
    line=$(grep "^$step " "$data/figures") || continue
    read -r _ bytes wall rss cp curl <<<"$line"
    # The references' growth over the same bytes on the same disk: what the machine itself does
    # once the data outgrows its caches.
    refs=
    [ -z "${ocp:-}" ] || refs=" (cp+sync x$(ratio "$cp" "$ocp"), curl x$(ratio "$curl" "$ocurl"))"
    printf '  growth %s -> %s GiB  %-17s time x%s for size x%s%s, peak memory x%s\n' "$osize" "$size" \
      "$(label "$step"):" "$(ratio "$wall" "$owall")" "$(ratio "$bytes" "$obytes")" "$refs" "$(ratio "$rss" "$orss")"
  done <"$other"
done
rm -rf "$game"
