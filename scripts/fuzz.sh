#!/usr/bin/env bash
# Runs each fuzzer for SECONDS (default 300): the rewrite core's, the same
# with the 32-bit build's blocks of 32 bytes, the unified diff's, the report
# form of a path's and the command line's; then merges what each found into
# its corpus kept in tests/fuzz.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-300}"
# Each fuzzer with its corpus; the two of the rewrite share one.
fuzzers=(rewrite_fuzzer:corpus rewrite_fuzzer_narrow:corpus diff_fuzzer:diff_corpus
  path_report_fuzzer:path_report_corpus command_line_fuzzer:command_line_corpus)
scripts/setup.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target "${fuzzers[@]%%:*}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for entry in "${fuzzers[@]}"; do
  fuzzer="${entry%%:*}" corpus="tests/fuzz/${entry#*:}"
  rm -rf "${work:?}"/* && cp "$corpus"/* "$work"/
  build/sanitize/tests/$fuzzer -max_total_time="$seconds" -max_len=8192 \
      -artifact_prefix=build/sanitize/ "$work"
  build/sanitize/tests/$fuzzer -merge=1 "$corpus" "$work"
done
