#!/usr/bin/env bash
# Gives the tests' Wine prefix a drive V: whose root is an empty folder of the
# build tree, for tests that choose a drive's root folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${WINEPREFIX:-$here/build/win/test-prefix}"
root="$1"
rm -rf "$root"
mkdir -p "$root" "$prefix/dosdevices"
ln -sfn "$root" "$prefix/dosdevices/v:"
