#!/usr/bin/env bash
# The system calls a question folder costs the native converter: strace -c of
# a first run and a second run with one worker on a fresh copy of a generated
# course in /dev/shm, less what a run over an empty folder makes, divided by
# the question folders. With BEFORE, a question-convert of another build
# beside it. A benchmark, not a test: nothing here fails.
#   scripts/bench-calls.sh [FOLDERS [BEFORE]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
folders="${1:-1000}"
before="${2:-}"
command -v strace >/dev/null || { echo "bench-calls: needs strace" >&2; exit 1; }
cmake --preset native >/dev/null && cmake --build --preset native >/dev/null
work=$(mktemp -d /dev/shm/velmora-calls.XXXXXX)
trap 'rm -rf "$work"' EXIT
build/native/bench/make-course "$work/pristine" "$folders" 7 >/dev/null
mkdir "$work/empty"

# strace -c's table as "call count" lines.
counts() { awk '$NF != "total" && $4 ~ /^[0-9]+$/ { print $NF, $4 }' "$1"; }

# Per question folder, each call that a run over the empty folder does not make.
per_folder() {
  local empty="$1" run="$2"
  awk -v n="$folders" 'NR == FNR { base[$1] = $2; next }
    { extra = $2 - base[$1]; if (extra > 0) { printf "%-12s %6.2f\n", $1, extra / n; all += extra } }
    END { printf "%-12s %6.2f\n", "all", all / n }' <(counts "$empty") <(counts "$run") | sort -k2 -nr
}

measure() { # BINARY LABEL
  local binary="$1" label="$2"
  rm -rf "$work/course" && cp -a "$work/pristine" "$work/course"
  strace -f -c -o "$work/empty.txt" "$binary" -j 1 -q "$work/empty" 2>/dev/null || true
  strace -f -c -o "$work/first.txt" "$binary" -j 1 -q "$work/course" || true
  strace -f -c -o "$work/second.txt" "$binary" -j 1 -q "$work/course" || true
  echo "## $label: first run, per question folder"
  per_folder "$work/empty.txt" "$work/first.txt"
  echo "## $label: second run, per question folder"
  per_folder "$work/empty.txt" "$work/second.txt"
}

measure build/native/tools/question-convert "this build"
if [ -n "$before" ]; then measure "$before" "$before"; fi
