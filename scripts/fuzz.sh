#!/usr/bin/env bash
# Runs the rewrite core's fuzzer for SECONDS (default 300), then the same with
# the 32-bit build's blocks of 32 bytes for as long, and merges what they found
# into the corpus kept in tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-300}"
scripts/setup.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target rewrite_fuzzer rewrite_fuzzer_narrow
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/* "$work"/
for fuzzer in rewrite_fuzzer rewrite_fuzzer_narrow; do
  build/sanitize/tests/$fuzzer -max_total_time="$seconds" -max_len=8192 \
      -artifact_prefix=build/sanitize/ "$work"
done
for fuzzer in rewrite_fuzzer rewrite_fuzzer_narrow; do
  build/sanitize/tests/$fuzzer -merge=1 tests/fuzz/corpus "$work"
done
