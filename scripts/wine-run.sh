#!/usr/bin/env bash
# Runs a Windows program under wine64 and passes its exit code through:
#   scripts/wine-run.sh <exe> [args...]
# The Wine prefix is a throwaway folder inside the build folder (the nearest folder above the
# program that holds CMakeCache.txt, else the program's own folder), unless WINEPREFIX is set.
# That prefix, wineprefix, gets interface fonts as players have them on Windows (below). With
# KALDRO_WINE_BARE=1 the prefix is wineprefix-bare and is made with Wine's defaults only, as a new
# player's fresh prefix under Wine, Proton or Lutris is: the launcher without any of those fonts.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <exe> [args...]" >&2
  exit 64
fi
exe=$1
shift

wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
[ -n "$wine" ] || wine=$(dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$' || true)
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "wine-run: wine64 not found (run scripts/install-deps.sh)" >&2
  exit 127
fi

if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$exe")" && pwd)
  build=$dir
  while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
  [ "$build" != / ] || build=$dir
  export WINEPREFIX=$build/wineprefix
  [ "${KALDRO_WINE_BARE:-}" != 1 ] || WINEPREFIX=$build/wineprefix-bare
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and their install prompts would stall a headless run.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The first run creates the prefix; parallel first runs wait for one another.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      if [ "${KALDRO_WINE_BARE:-}" != 1 ]; then
        # Wine lacks the Windows interface fonts: its own Tahoma (fonts-wine) stands in for Tahoma.
        mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
        cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
        # Tahoma has no Vietnamese letters; Windows' Segoe UI has. DejaVu Sans (fonts-dejavu-core,
        # seen by Wine through fontconfig) answers for it, so the interface texts look as players see them.
        "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" /t REG_SZ /d "DejaVu Sans" /f \
          >/dev/null 2>&1 || true
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$wine" "$exe" "$@"
