#!/usr/bin/env bash
# Runs the whole benchmark: the core rewrite against memcpy, then the tree
# benchmark on the working disk and in memory, and the peak memory. Prints
# the tables and writes bench/tree-results.md, bench/core-results.txt and
# the chart bench/tree-chart.svg. Benchmarks, not tests: nothing here fails
# on a slow machine.
#   scripts/bench.sh [--folders N] [--rounds N]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
build/native/bench/core_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    | tee bench/core-results.txt
build/native/bench/tree-bench build/native build bench "$@"
