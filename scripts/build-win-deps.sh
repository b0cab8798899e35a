#!/usr/bin/env bash
# Builds static Windows x64 libraries of zstd, SQLite 3 and libsodium from Debian's source
# packages into ${KALDRO_DEPS_CACHE:-~/.cache/kaldro}/win64-deps (include/, lib/lib*.a).
# Quiet and quick when the prefix is complete for the current source versions and this recipe.
# The prefix is staged beside its final place and moved in only when complete, so an interrupted
# run never leaves a prefix that looks finished.
set -euo pipefail

cache=${KALDRO_DEPS_CACHE:-$HOME/.cache/kaldro}
prefix=$cache/win64-deps
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
jobs=${KALDRO_JOBS:-2}

# What a complete prefix must record: the source versions apt would fetch, and this recipe.
expected_stamp() {
  echo "recipe $(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)"
  apt-get source --print-uris -qq libzstd sqlite3 libsodium |
    sed -n "s/^'[^']*' \([^_]*\)_\([^ ]*\)\.dsc .*/\1 \2/p" | sort
}

is_complete() {
  [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$want" ] &&
    [ -f "$prefix/lib/libzstd.a" ] && [ -f "$prefix/lib/libsqlite3.a" ] && [ -f "$prefix/lib/libsodium.a" ]
}

want=$(expected_stamp)
if [ "$(echo "$want" | wc -l)" -ne 4 ]; then
  echo "build-win-deps: cannot find the source packages (run scripts/install-deps.sh)" >&2
  exit 1
fi
is_complete && exit 0

mkdir -p "$cache"
exec 9>"$cache/win64-deps.lock"
flock 9
is_complete && exit 0 # someone else built it while we waited

echo "build-win-deps: building static Windows zstd, SQLite and libsodium into $prefix"
rm -rf "$cache"/win64-deps.build.* # left by a killed run; no other build runs while we hold the lock
work=$(mktemp -d "$cache/win64-deps.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib" "$work/src"

fail() {
  echo "build-win-deps: $1 failed; last lines of its log:" >&2
  tail -n 40 "$2" >&2
  jobs -p | xargs -r kill 2>/dev/null || true
  wait || true
  exit 1
}

(cd "$work/src" && apt-get source -qq libzstd sqlite3 libsodium) >"$work/fetch.log" 2>&1 ||
  fail "apt-get source" "$work/fetch.log"
src_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

build_zstd() {
  local src
  src=$(src_dir libzstd)
  make -C "$src/lib" -j"$jobs" libzstd.a CC="$cc" AR="$ar" CPPFLAGS_STATLIB=-DZSTD_MULTITHREAD
  cp "$src/lib/libzstd.a" "$stage/lib/"
  cp "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$src/lib/zdict.h" "$stage/include/"
}

build_sqlite() {
  local src bld
  src=$(src_dir sqlite3)
  bld=$work/sqlite-build
  mkdir -p "$bld"
  # Debian ships the canonical tree; the native build generates the amalgamation.
  (cd "$bld" && "$src/configure" --disable-tcl && make sqlite3.c)
  "$cc" -O2 -DSQLITE_THREADSAFE=1 -I"$bld" -c "$bld/sqlite3.c" -o "$bld/sqlite3.o"
  "$ar" rcs "$stage/lib/libsqlite3.a" "$bld/sqlite3.o"
  cp "$bld/sqlite3.h" "$bld/sqlite3ext.h" "$stage/include/"
}

build_sodium() {
  local src
  src=$(src_dir libsodium)
  (cd "$src" && autoreconf -fi &&
    ./configure --host=x86_64-w64-mingw32 --disable-shared --enable-static \
      CC="$cc" --prefix="$work/sodium-install" &&
    make -j"$jobs" && make install)
  cp "$work/sodium-install/lib/libsodium.a" "$stage/lib/"
  cp -r "$work/sodium-install/include/." "$stage/include/"
}

build_zstd >"$work/zstd.log" 2>&1 &
zstd_pid=$!
build_sqlite >"$work/sqlite.log" 2>&1 &
sqlite_pid=$!
build_sodium >"$work/sodium.log" 2>&1 &
sodium_pid=$!
wait $zstd_pid || fail zstd "$work/zstd.log"
wait $sqlite_pid || fail SQLite "$work/sqlite.log"
wait $sodium_pid || fail libsodium "$work/sodium.log"

echo "$want" >"$stage/.stamp"
if [ -e "$prefix" ]; then mv "$prefix" "$work/old"; fi
mv "$stage" "$prefix"
echo "build-win-deps: done"
