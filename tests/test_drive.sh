#!/usr/bin/env bash
# Empties drive V: of the tests' Wine prefix (made by scripts/wine-run.sh as
# the prefix's session starts), for tests that choose a drive's root folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${WINEPREFIX:-$here/build/win/test-prefix}"
root="$1"
if [ "$(readlink "$prefix/dosdevices/v:")" != "$root" ]; then
  echo "test drive: $prefix/dosdevices/v: does not lead to $root; start the Wine session with scripts/wine-run.sh" >&2
  exit 1
fi
find "$root" -mindepth 1 -delete
