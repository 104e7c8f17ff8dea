#!/usr/bin/env bash
# Makes the packages in build/packages: velmora-VERSION-win32.zip for Windows
# users, and the Debian package of the native question-convert.
# Dates inside them come from SOURCE_DATE_EPOCH, by default the time of the
# last commit, so that the same sources give the same packages.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"

for preset in native win; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  cpack --preset "$preset"
done
ls -l build/packages/*.zip build/packages/*.deb
