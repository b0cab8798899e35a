#!/usr/bin/env bash
# Renders the eleven screens of the built-in skin into docs/skinning/ (the pictures the skinning
# guide shows), with the Linux launcher of the linux preset:   bash scripts/snapshots.sh
# Run it after changing the skin or the drawing code, and commit the pictures.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target kaldro_launcher >/dev/null
# A launcher folder of its own: no skin folder, no settings beside it, the log kept out of the tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/linux/kaldro-launcher "$work/"
rm -f docs/skinning/*.png
if ! "$work/kaldro-launcher" --snapshot="$PWD/docs/skinning"; then
  cat "$work/launcher-preview.log" >&2
  exit 1
fi
ls docs/skinning/*.png
