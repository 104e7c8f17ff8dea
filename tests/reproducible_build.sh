#!/usr/bin/env bash
# Builds Velmora.exe and question-convert.exe twice, from clean, in two folders
# of different names and depths, and checks that both builds give the same bytes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build
work="$(mktemp -d "$PWD/build/reproducible.XXXXXX")"
trap 'rm -rf "$work"' EXIT

builds=("$work/first" "$work/the second build/deeper")
for tree in "${builds[@]}"; do
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree" --target Velmora question-convert >/dev/null
done

status=0
for exe in app/Velmora.exe tools/question-convert.exe; do
    if cmp "${builds[0]}/$exe" "${builds[1]}/$exe"; then
        echo "reproducible: $exe ($(stat -c %s "${builds[0]}/$exe") bytes) is the same in both builds"
    else
        echo "reproducible: $exe differs between two builds of the same sources" >&2
        status=1
    fi
done
exit $status
