#!/usr/bin/env bash
# A course on a share 1 ms away: bench/slow-share (FUSE, libfuse3) passes every
# call through to a folder on the working disk after a pause of 1 ms, as a
# file server over a network answers. On a fresh copy of one generated course
# (copied through the share, untimed) each round runs, in turn and each round
# starting with the next one:
# question-convert -j 1 and with its default workers, question-convert.exe
# -j 1 and its default under Wine, and Velmora's conversion where a command
# for it is given. Prints the medians and writes them, with their ratios,
# between the marks of "A course on a share" in bench/README.md. A benchmark,
# not a test: nothing here fails on a slow machine; a run whose summary is not
# the native build's on the working disk is named.
#   bench/share_bench.sh [--folders N] [--rounds N] [--delay-us N] [--velmora COMMAND]
# COMMAND, run under Wine with the course's Windows path after it, converts
# as Velmora.exe does, without its picker.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
folders=300 rounds=3 delay=1000 velmora=""
while [ $# -gt 0 ]; do
    case "$1" in
        --folders) folders="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --delay-us) delay="$2"; shift 2 ;;
        --velmora) velmora="$2"; shift 2 ;;
        *) echo "usage: bench/share_bench.sh [--folders N] [--rounds N] [--delay-us N] [--velmora COMMAND]" >&2; exit 2 ;;
    esac
done
scripts/setup.sh
cmake --preset native >/dev/null && cmake --build --preset native >/dev/null
native=build/native/tools/question-convert
share_tool=build/native/bench/slow-share
[ -x "$share_tool" ] || { echo "share-bench: no $share_tool (libfuse3-dev, scripts/setup.sh)" >&2; exit 1; }
windows=""
if command -v wine >/dev/null; then
    cmake --preset win >/dev/null && cmake --build --preset win >/dev/null
    windows=build/win/tools/question-convert.exe
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-share.XXXXXX")"
cleanup() {
    mountpoint -q "$work/mnt" 2>/dev/null && { fusermount3 -u "$work/mnt" 2>/dev/null || umount -l "$work/mnt"; }
    [ -z "$windows" ] || WINEPREFIX="$PWD/build/win/test-prefix" wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mkdir -p "$work/back" "$work/mnt"
build/native/bench/make-course "$work/pristine" "$folders" 7 >/dev/null
cp -r "$work/pristine" "$work/reference"
expected="$("$native" "$work/reference")"
"$share_tool" "$work/back" "$work/mnt" --delay-us "$delay"
export WINEPREFIX="$PWD/build/win/test-prefix"
[ -n "$windows" ] && scripts/wine-run.sh cmd /c exit >/dev/null 2>&1

labels=("question-convert -j 1" "question-convert, default workers")
commands=("native -j 1" "native")
if [ -n "$windows" ]; then
    labels+=("question-convert.exe -j 1, Wine" "question-convert.exe, default workers, Wine")
    commands+=("windows -j 1" "windows")
fi
if [ -n "$velmora" ] && [ -n "$windows" ]; then
    labels+=("Velmora's conversion, Wine")
    commands+=("velmora")
fi

# Runs command `index` on a fresh copy, made through the share (untimed)
# under a name of its own; prints its seconds. The copy before it goes behind
# the share's back.
run_one() {
    local index="$1" name="course$2" out start end
    local folder="$work/mnt/$name"
    rm -rf "$work/back/course"* && cp -r "$work/pristine" "$folder"
    local -a how=(${commands[index]})
    start=$(date +%s.%N)
    case "${how[0]}" in
        native) out="$("$native" "${how[@]:1}" "$folder" 2>/dev/null)" || true ;;
        windows) out="$(scripts/wine-run.sh "$windows" "${how[@]:1}" "Z:${folder//\//\\}" 2>/dev/null)" || true ;;
        velmora) out="$(scripts/wine-run.sh $velmora "Z:${folder//\//\\}" 2>/dev/null)" || true ;;
    esac
    end=$(date +%s.%N)
    out="$(printf '%s' "$out" | tr -d '\r' | tail -n 1)"
    if [ "${how[0]}" != velmora ] && [ "$out" != "$expected" ]; then
        echo "share-bench: ${labels[index]} said '$out', not '$expected'" >&2
    fi
    if ! diff -r -q "$work/reference" "$work/back/$name" >/dev/null; then
        echo "share-bench: ${labels[index]} left other bytes than on the working disk" >&2
    fi
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

declare -A times
runs=0
for ((round = 0; round < rounds; round++)); do
    for ((step = 0; step < ${#commands[@]}; step++)); do
        index=$(((round + step) % ${#commands[@]}))
        runs=$((runs + 1))
        times[$index]+="$(run_one "$index" "$runs") "
    done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -a medians
for ((index = 0; index < ${#commands[@]}; index++)); do
    medians[index]="$(printf '%s' "${times[$index]}" | median)"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

table="$(mktemp)"
{
    echo "$folders question folders, a pause of $delay µs before each call, medians of $rounds rounds ($(date +%Y-%m-%d), $(nproc) cores):"
    echo
    echo "| command | seconds |"
    echo "|---|---:|"
    for ((index = 0; index < ${#commands[@]}; index++)); do
        printf '| %s | %.2f |\n' "${labels[index]}" "${medians[index]}"
    done
    echo
    echo "| ratio | target | measured |"
    echo "|---|---|---:|"
    echo "| native -j 1 / native default | at least 6 | $(ratio "${medians[0]}" "${medians[1]}") |"
    if [ -n "$windows" ]; then
        echo "| question-convert.exe -j 1 / its default | | $(ratio "${medians[2]}" "${medians[3]}") |"
        if [ -n "$velmora" ]; then
            echo "| question-convert.exe -j 1 / Velmora's conversion | at least 3 | $(ratio "${medians[2]}" "${medians[4]}") |"
        else
            echo "| question-convert.exe -j 1 / Velmora's conversion | at least 3 | not run (no --velmora) |"
        fi
    fi
} >"$table"
cat "$table"

# Between the marks in bench/README.md, in place of the figures of the last run.
readme=bench/README.md
if grep -q '^<!-- share-bench begin -->$' "$readme"; then
    awk -v table="$table" '
        /^<!-- share-bench begin -->$/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
        /^<!-- share-bench end -->$/ { skip = 0 }
        !skip' "$readme" >"$readme.new" && mv "$readme.new" "$readme"
fi
rm -f "$table"
