#!/usr/bin/env bash
# Builds what is missing, then starts Velmora.exe through Wine on your display.
#
# It runs in a Wine prefix of its own, whose Desktop, Documents and other user
# folders are empty folders, never links into your home folder: the picker
# opens on that empty Desktop, so a Return pressed at once converts nothing.
# Your own folders are on drive Z: (your file system's root); a link you put
# inside the prefix's Desktop stays there. A WINEPREFIX of your own still wins.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset win >/dev/null
cmake --build --preset win --target Velmora >/dev/null

if [ -n "${WINEPREFIX:-}" ]; then
  echo "scripts/run.sh: running in your Wine prefix $WINEPREFIX (from WINEPREFIX)" >&2
else
  export WINEPREFIX="${XDG_DATA_HOME:-$HOME/.local/share}/velmora/wine-prefix"
  export VELMORA_OWN_PREFIX="$WINEPREFIX"
  # Made (or put right) before anything runs in it.
  scripts/wine-run.sh
fi

if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "scripts/run.sh: no display to show Velmora on (DISPLAY='${DISPLAY:-}'): run it from a desktop session or over 'ssh -X', or headless on a virtual one with 'xvfb-run -a scripts/run.sh'" >&2
  exit 1
fi
exec scripts/wine-run.sh build/win/app/Velmora.exe
