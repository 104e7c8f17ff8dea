#!/usr/bin/env bash
# Builds both trees and runs every test: native ones directly, Windows ones under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/native
ctest --test-dir build/native --output-on-failure

# The native tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the fuzzer's corpus replayed.
CC=clang CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_SANITIZE=ON
cmake --build build/sanitize
ctest --test-dir build/sanitize --output-on-failure

cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DNATIVE_QUESTION_CONVERT="$PWD/build/native/tools/question-convert"
cmake --build build/win
# One virtual screen for all the Windows tests. Wine's desktop process keeps
# the display it started on, so none may be left from an earlier run.
export WINEPREFIX="$PWD/build/win/test-prefix"
wineserver -k 2>/dev/null || true
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  scripts/wine-run.sh cmd /c exit >/dev/null 2>&1
  ctest --test-dir build/win --output-on-failure --timeout 600' || status=$?
wineserver -k 2>/dev/null || true
exit $status
