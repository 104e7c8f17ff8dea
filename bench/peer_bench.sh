#!/usr/bin/env bash
# question-convert with its default workers beside the plainest parallel peer:
# `find | xargs -0 -P N -n 200 dos2unix -q -m`, which only changes line ends
# and adds the mark, N the processors this process may use. On the working
# disk and in /dev/shm, in the same rounds: each round runs every command on
# a fresh copy of one generated course, in turn, each round starting with the
# next command and the next place. Every copy is made before the first run
# and removed after the last. Unless --no-sync, each run starts once the disk
# holds all before it and the files freed before it were freed six seconds
# ago, as a course is that was not copied a moment ago beside thousands of
# files just removed: ext4 without a journal passes over, at each creation,
# every inode freed in the last five seconds (the last five minutes where
# its block is yet unwritten), one buffer lookup each, so that a copy removed
# just before a run costs that run more than all its own work. Prints the
# medians and the load, and writes them, with the ratios, between the marks
# of "Beside a parallel peer" in bench/README.md.
# A benchmark, not a test: nothing here fails on a slow machine.
#   bench/peer_bench.sh [--folders N] [--rounds N] [--disk DIR] [--before BIN] [--no-sync] [--no-readme]
# BIN, another build's question-convert, is timed in the same rounds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
folders=8000 rounds=5 disk="${TMPDIR:-/var/tmp}" before="" readme=bench/README.md settle=sync
while [ $# -gt 0 ]; do
    case "$1" in
        --folders) folders="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --disk) disk="$2"; shift 2 ;;
        --before) before="$(realpath "$2")"; shift 2 ;;
        --no-sync) settle=true; shift ;;
        --no-readme) readme=""; shift ;;
        *) echo "usage: bench/peer_bench.sh [--folders N] [--rounds N] [--disk DIR] [--before BIN] [--no-sync] [--no-readme]" >&2; exit 2 ;;
    esac
done
scripts/setup.sh
cmake --preset native >/dev/null && cmake --build --preset native >/dev/null
native="$PWD/build/native/tools/question-convert"
command -v dos2unix >/dev/null || { echo "peer-bench: no dos2unix (scripts/setup.sh)" >&2; exit 1; }
jobs="$(nproc)"

places=("$(mktemp -d "$disk/velmora-peer.XXXXXX")" "$(mktemp -d /dev/shm/velmora-peer.XXXXXX)")
place_names=("working disk ($(df --output=fstype "${places[0]}" | tail -n 1))" "/dev/shm")
cleanup() { rm -rf "${places[@]}"; }
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

labels=("question-convert, default workers" '`find \| xargs -0 -P'"$jobs"' -n 200 dos2unix -q -m`')
commands=(native peer)
if [ -n "$before" ]; then
    labels+=("the same, before")
    commands+=(before)
fi
count=${#commands[@]}
for place in "${places[@]}"; do
    build/native/bench/make-course "$place/pristine" "$folders" 2026 >/dev/null
    for ((round = 0; round < rounds; round++)); do
        for ((index = 0; index < count; index++)); do
            cp -a "$place/pristine" "$place/copy-$round-$index"
        done
    done
done

# Runs command `index` on its copy of `round` in `place`; prints its seconds.
run_one() {
    local index="$1" place="$2" round="$3" start end
    local work="$place/copy-$round-$index"
    if [ "$settle" = sync ]; then sync && sleep 6; fi
    start=$(date +%s.%N)
    case "${commands[index]}" in
        native) "$native" -q "$work" >/dev/null 2>&1 || true ;;
        before) "$before" -q "$work" >/dev/null 2>&1 || true ;;
        peer) find "$work" -name question.xml -print0 | xargs -0 -P"$jobs" -n 200 dos2unix -q -m ;;
    esac
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

declare -A times
loads=()
for ((round = 0; round < rounds; round++)); do
    loads+=("$(cut -d ' ' -f 1 /proc/loadavg)")
    for ((step = 0; step < 2 * count; step++)); do
        index=$(((round + step) % count))
        place=$(((round + step / count) % 2))
        times[$place,$index]+="$(run_one "$index" "${places[place]}" "$round") "
    done
    echo "peer-bench: round $((round + 1)) of $rounds done" >&2
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
declare -A medians
for place in 0 1; do
    for ((index = 0; index < count; index++)); do
        medians[$place,$index]="$(printf '%s' "${times[$place,$index]}" | median)"
    done
done

table="$(mktemp)"
{
    copies="copies made before the first run, each run 6 s after the disk held all before it"
    [ "$settle" = sync ] || copies="copies made before the first run, not put on the disk (--no-sync)"
    echo "$folders question folders, $jobs processors, $copies, medians of $rounds rounds ($(date +%Y-%m-%d)); load average at each round's start: ${loads[*]}"
    echo
    echo "| command | ${place_names[0]} | ${place_names[1]} |"
    echo "|---|---:|---:|"
    for ((index = 0; index < count; index++)); do
        printf '| %s | %.3f s | %.3f s |\n' "${labels[index]}" "${medians[0,$index]}" "${medians[1,$index]}"
    done
    echo
    echo "| ratio | target | ${place_names[0]} | ${place_names[1]} |"
    echo "|---|---|---:|---:|"
    echo "| question-convert / dos2unix | at most 0.9 | $(ratio "${medians[0,0]}" "${medians[0,1]}") | $(ratio "${medians[1,0]}" "${medians[1,1]}") |"
    if [ -n "$before" ]; then
        echo "| question-convert / before | | $(ratio "${medians[0,0]}" "${medians[0,2]}") | $(ratio "${medians[1,0]}" "${medians[1,2]}") |"
    fi
} >"$table"
cat "$table"

# Between the marks in bench/README.md, in place of the figures of the last run.
if [ -n "$readme" ] && [ "$settle" = sync ] && grep -q '^<!-- peer-bench begin -->$' "$readme"; then
    awk -v table="$table" '
        /^<!-- peer-bench begin -->$/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
        /^<!-- peer-bench end -->$/ { skip = 0 }
        !skip' "$readme" >"$readme.new" && mv "$readme.new" "$readme"
fi
rm -f "$table"
