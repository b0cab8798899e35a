#!/usr/bin/env bash
# The launcher's main job in one command, on loopback:
#   1. installs what the machine lacks and builds the launcher and the publisher (Linux preset);
#   2. makes a sample game folder and publishes it as release v1 under a fresh demo key;
#   3. serves the published tree with nginx on 127.0.0.1 (own config, a free port);
#   4. runs the launcher headless: it installs v1 into an empty folder;
#   5. publishes a changed v2 on top of v1 (--base) and runs the launcher again: it updates;
#   6. prints how many bytes the update fetched against the full size;
#   7. with a display, opens the launcher's window: one more (empty) pass, the ready screen, and
#      BẮT ĐẦU starts the sample game client; without one, runs it with --headless --launch, which
#      does the same in the terminal. The launcher ends as close_after_launch says; then nginx is
#      stopped.
# Everything it makes lives in build/linux/demo (removed at the start of every run).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# KALDRO_BUILD_DIR: an already configured build folder to use instead of the Linux preset's.
build=${KALDRO_BUILD_DIR:-$root/build/linux}
demo=$build/demo

say() { printf '\n== %s\n' "$*"; }

say "dependencies"
"$root/scripts/install-deps.sh"

say "build"
if [ -z "${KALDRO_BUILD_DIR:-}" ]; then
  (cd "$root" && cmake --preset linux >/dev/null)
fi
cmake --build "$build" --target kaldro_launcher kaldro_publish
publish=$build/tools/kaldro-publish
launcher_bin=$build/kaldro-launcher

rm -rf "$demo"
mkdir -p "$demo"
site=$demo/site            # what the patch server serves
source=$demo/source        # the publisher's game folder
launcher_dir=$demo/launcher
game=$demo/game            # where the player's launcher installs

say "sample game (v1)"
mkdir -p "$source/Bin64" "$source/Data" "$source/Accounts"
# The sample client: a script that says it started and notes its folder and arguments.
game_program() {
  printf '#!/bin/sh\necho "KALDRO sample game client %s started in $(pwd) with: $*" >last-start.txt\n' "$1"
}
game_program v1 >"$source/Bin64/kaldro-demo-game"
head -c 48000000 /dev/urandom >"$source/Data/world.pak"       # tens of MB, like a real data file
head -c 3000000 /dev/urandom >"$source/Data/sound.pak"
printf '[Variable]\r\nLanguage=vi\r\n' >"$source/Accounts/System.cfg"
printf 'KALDRO sample release 1\n' >"$source/readme.txt"
du -sh "$source" | sed 's/^/  /'

say "publish v1"
pubkey=$("$publish" keygen --secret "$demo/demo.key")
echo "  demo public key: $pubkey"
"$publish" release --quiet --secret "$demo/demo.key" --source "$source" --out "$site" --release v1 \
  --exe kaldro-demo-game --args "-server demo"

say "nginx on 127.0.0.1"
trap 'bash "$root/scripts/test-servers.sh" stop "$site"' EXIT
eval "$(bash "$root/scripts/test-servers.sh" start "$site")"
url=$KALDRO_TEST_NGINX_URL
access_log=$KALDRO_TEST_NGINX_LOG
echo "  serving $site at $url"
"$publish" channel --secret "$demo/demo.key" --out "$site" --release v1 --base-url "$url" --patch "1.0 demo" >/dev/null

# The launcher reads launcher.json beside it: the demo channel and key, and where to install.
mkdir -p "$launcher_dir" "$game"
cp "$launcher_bin" "$launcher_dir/kaldro-launcher"
cat >"$launcher_dir/launcher.json" <<JSON
{
  "install_dir": "$game",
  "channel_url": "$url/channels/live.json",
  "pubkey": "$pubkey"
}
JSON

# Bytes nginx sent for bundle ranges, from the access log lines after the first $1.
bundle_bytes() { tail -n +"$(($1 + 1))" "$access_log" | awk '$1 ~ /^\/bundles\// { s += $3 } END { print s + 0 }'; }
log_lines() { wc -l <"$access_log"; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

say "launcher: first install of v1 into an empty folder"
before=$(log_lines)
"$launcher_dir/kaldro-launcher" --headless
install_bytes=$(bundle_bytes "$before")
"$publish" verify --quiet --pubkey "$pubkey" --manifest "$site/manifests/v1.manifest" --install "$game"

say "publish v2: one region of world.pak changed, a new file, a file removed"
game_program v2 >"$source/Bin64/kaldro-demo-game"
dd if=/dev/urandom of="$source/Data/world.pak" bs=1M seek=20 count=2 conv=notrunc status=none
head -c 1500000 /dev/urandom >"$source/Data/patch-notes.bin"
rm "$source/readme.txt"
"$publish" release --quiet --secret "$demo/demo.key" --source "$source" --out "$site" --release v2 \
  --base "$site/manifests/v1.manifest" --exe kaldro-demo-game --args "-server demo"
"$publish" channel --secret "$demo/demo.key" --out "$site" --release v2 --base-url "$url" --patch "2.0 demo" >/dev/null

say "launcher: update v1 -> v2"
before=$(log_lines)
"$launcher_dir/kaldro-launcher" --headless
update_bytes=$(bundle_bytes "$before")
"$publish" verify --quiet --pubkey "$pubkey" --manifest "$site/manifests/v2.manifest" --install "$game"

game_bytes=$(du -sb --exclude=.zrq "$game" | cut -f1)
say "result"
echo "  v1 install fetched:  $(mib "$install_bytes")"
echo "  v2 update fetched:   $(mib "$update_bytes")" \
  "($(awk -v u="$update_bytes" -v f="$game_bytes" 'BEGIN { printf "%.1f", 100 * u / f }')% of the $(mib "$game_bytes") game folder)"
echo "  the game folder matches the v2 manifest; launcher log: $launcher_dir/launcher.log"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  say "launcher: the window (press BẮT ĐẦU to start the game, or close it)"
  "$launcher_dir/kaldro-launcher"
else
  say "launcher: --headless --launch starts the game"
  "$launcher_dir/kaldro-launcher" --headless --launch
  echo "  (no display here: on a desktop the demo ends in the launcher's window instead)"
fi
for _ in $(seq 50); do [ -s "$game/Bin64/last-start.txt" ] && break; sleep 0.1; done
echo "  the game said: $(cat "$game/Bin64/last-start.txt" 2>/dev/null || echo '(nothing)')"
