#!/usr/bin/env bash
# Regenerates the launcher's built-in skin: every file of res/skin/ (background, logo and its
# mask, window buttons, cursors, click sound, title font), the icon (res/icon.ico for Windows,
# res/icons/<size>.png in the freedesktop theme's sizes for Linux) and res/font_title-LICENSE.txt.
#
#   scripts/make-skin.sh            # from anywhere inside the repository
#
# Needs the packages of scripts/install-deps.sh (cairo, fontconfig, libpng, and
# fonts-sil-gentiumplus for the title face). Builds tools/skin/ (its own small CMake project, not
# part of the launcher's build) in build/skin/ and runs it. The pictures are drawn by that program
# with fixed seeds: a rerun on the same packages writes the same bytes, so `git status` after it
# shows only what a change to tools/skin/ changed. Review the result by eye before committing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/skin"
font_dir=/usr/share/fonts/truetype/gentiumplus
font_package=fonts-sil-gentiumplus

if [ ! -f "$font_dir/GentiumPlus-Regular.ttf" ]; then
  echo "make-skin: $font_package is missing (run scripts/install-deps.sh)" >&2
  exit 1
fi

cmake -S "$root/tools/skin" -B "$build" -G Ninja >/dev/null
ninja -C "$build" -j2 >/dev/null

# res/skin/ and res/icons/ hold exactly the generated files: each one becomes a built-in resource.
rm -rf "$root/res/skin" "$root/res/icons"
mkdir -p "$root/res/skin" "$root/res/icons"
"$build/skin_art" "$root/res" "$font_dir/GentiumPlus-Regular.ttf" "$font_dir/GentiumPlus-Bold.ttf"

# The title face ships unchanged under its own licence; record where it came from.
version=$(dpkg-query -W -f='${Version}' "$font_package")
{
  echo "res/skin/font_title.ttf"
  echo
  echo "Font:            Gentium Plus Regular (GentiumPlus-Regular.ttf), unmodified"
  echo "Font version:    $(fc-query --format='%{fontversion}' "$font_dir/GentiumPlus-Regular.ttf" | awk '{printf "%.3f", $1 / 65536}')"
  echo "Debian package:  $font_package $version (/usr/share/fonts/truetype/gentiumplus/)"
  echo "Upstream:        SIL International, https://software.sil.org/gentium"
  echo "Licence:         SIL Open Font License 1.1, Reserved Font Names \"Gentium\" and \"SIL\""
  echo
  # The licence text as the package's copyright file carries it (Debian's indented form undone).
  # That is the stand-alone "License:" paragraph, the one followed by indented lines.
  awk '/^License: / { body = 1; next } body && /^ / { print; next } { body = 0 }' \
    "/usr/share/doc/$font_package/copyright" | sed -e 's/^ \.$//' -e 's/^ //'
} >"$root/res/font_title-LICENSE.txt"

ls -l "$root/res/skin" "$root/res/icons" "$root/res/icon.ico"
