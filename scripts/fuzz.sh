#!/usr/bin/env bash
# Runs the rewrite core's fuzzer for SECONDS (default 300), then merges what it
# found into the corpus kept in tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-300}"
scripts/setup.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target rewrite_fuzzer
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/* "$work"/
build/sanitize/tests/rewrite_fuzzer -max_total_time="$seconds" -max_len=8192 \
    -artifact_prefix=build/sanitize/ "$work"
build/sanitize/tests/rewrite_fuzzer -merge=1 tests/fuzz/corpus "$work"
