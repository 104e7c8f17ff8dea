#!/usr/bin/env bash
# Builds both trees and runs every test: native ones directly, Windows ones under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh

# Every C++ file laid out as the repo's .clang-format says.
scripts/check-format.sh

cmake --preset native -DVELMORA_WERROR=ON
cmake --build --preset native
ctest --preset native

# The native tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the fuzzer's corpus replayed.
cmake --preset sanitize -DVELMORA_WERROR=ON
cmake --build --preset sanitize
ctest --preset sanitize

# The tests of the walk and its workers again under ThreadSanitizer.
cmake --preset threads -DVELMORA_WERROR=ON
cmake --build --preset threads
ctest --preset threads

cmake --preset win -DVELMORA_WERROR=ON
cmake --build --preset win
# Two clean builds of the shipped executables give the same bytes.
tests/reproducible_build.sh
# scripts/run.sh's own Wine prefix has no link into the home folder.
tests/run_prefix.sh
# The zip and the Debian package, made as the README says, hold what they should.
scripts/package.sh >/dev/null
tests/package_test.sh

# One virtual screen for all the Windows tests. Wine's desktop process keeps
# the display it started on, so none may be left from an earlier run.
export WINEPREFIX="$PWD/build/win/test-prefix"
wineserver -k 2>/dev/null || true
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  scripts/wine-run.sh cmd /c exit >/dev/null 2>&1
  ctest --preset win' || status=$?
wineserver -k 2>/dev/null || true

# One course on each file system a course lives on (XFS, Btrfs, NTFS, exFAT,
# FAT, an overlay, SSHFS, a read-only mount), through both builds; as root,
# with loop devices and FUSE, as CI runs. Its last line counts the results.
tests/filesystems_test.sh build/native/tools/question-convert \
  build/win/tools/question-convert.exe build/native/bench/make-course || status=$?
wineserver -k 2>/dev/null || true
exit $status
