#!/usr/bin/env bash
# Builds what is missing, then starts Velmora.exe through Wine on your display.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset win >/dev/null
cmake --build --preset win --target Velmora >/dev/null

if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "scripts/run.sh: no display to show Velmora on (DISPLAY='${DISPLAY:-}'): run it from a desktop session or over 'ssh -X', or headless on a virtual one with 'xvfb-run -a scripts/run.sh'" >&2
  exit 1
fi
# Your own Wine prefix, so that the picker shows your own folders.
WINEPREFIX="${WINEPREFIX:-$HOME/.wine}" exec scripts/wine-run.sh build/win/app/Velmora.exe
