#!/usr/bin/env bash
# scripts/run.sh, for a user whose home is a fresh folder: its Wine prefix
# lies under that home's data folder, and none of its links lead into the
# home folder. No display is given, so it stops before starting Velmora.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
home="$(mktemp -d "$PWD/build/run-home.XXXXXX")"
prefix="$home/.local/share/velmora/wine-prefix"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/Desktop" "$home/Documents"
echo 'the user own' >"$home/Desktop/question.xml"

status=0
output="$(env -u WINEPREFIX -u DISPLAY -u XDG_DATA_HOME HOME="$home" scripts/run.sh 2>&1)" && status=1
if [ ! -f "$prefix/system.reg" ]; then
  echo "run prefix: no prefix made at $prefix: $output" >&2
  exit 1
fi
while IFS= read -r link; do
  target="$(readlink -f "$link")"
  case "$target" in
    "$prefix"|"$prefix"/*) ;;
    "$home"|"$home"/*)
      echo "run prefix: $link leads into the home folder ($target)" >&2
      status=1 ;;
  esac
done < <(find "$prefix" -type l)
desktops=("$prefix"/drive_c/users/*/Desktop)
if [ ! -d "${desktops[0]}" ] || [ -L "${desktops[0]}" ] || [ -n "$(ls -A "${desktops[0]}")" ]; then
  echo "run prefix: the prefix's Desktop is not an empty folder of its own" >&2
  status=1
fi
[ "$status" = 0 ] && echo "run prefix: $prefix has no link into the home folder"
exit $status
