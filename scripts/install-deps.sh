#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking both targets needs.
# Idempotent: silent and quick when everything is present. Needs root (or sudo).
set -euo pipefail

packages=(
  # native build and tests
  cmake ninja-build g++ make pkg-config
  libzstd-dev libsqlite3-dev libsodium-dev librust-blake3-dev libcurl4-openssl-dev
  libgtest-dev googletest libbenchmark-dev
  # fuzz targets (clang with libFuzzer) and ThreadSanitizer's runtime for g++
  clang libclang-rt-14-dev libtsan2
  nginx-light curl
  # the window and its drawing: GTK 3 (with cairo, pango, fontconfig), a font with Vietnamese
  libgtk-3-dev libcairo2-dev libpango1.0-dev libfontconfig-dev fonts-dejavu-core
  # the click sound, and the window tests: a bare X server, input and screenshots
  libcanberra-dev xvfb xdotool imagemagick
  # the desktop entries' check in the placement tests, and the desktop folder they look up
  desktop-file-utils xdg-user-dirs
  # the program that draws the built-in skin (scripts/make-skin.sh) and the title face it ships
  libpng-dev fonts-sil-gentiumplus
  # Windows cross build, its dependencies from source, and running it under Wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 fonts-wine
  dpkg-dev xz-utils tcl autoconf automake libtool
  # locale sources: a test reads numbers under a ',' decimal-point locale that it generates
  locales
  # reference tools for the benchmarks
  b3sum time casync zsync rsync
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

# The Windows dependencies are built from Debian source packages.
src_list=/etc/apt/sources.list.d/kaldro-deb-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
  "${sudo_cmd[@]}" tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi
# The entry alone is not enough: its lists must have been fetched once.
if [ -z "$(apt-cache showsrc libzstd 2>/dev/null)" ]; then need_update=1; fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  echo "install-deps: installing ${missing[*]:-(source lists only)}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q >/dev/null
  if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi
