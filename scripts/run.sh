#!/usr/bin/env bash
# Builds what is missing, then starts Velmora's converter.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/win >/dev/null
WINEPREFIX="${WINEPREFIX:-$HOME/.wine}" exec scripts/wine-run.sh build/win/tools/question-convert.exe "$@"
