#!/usr/bin/env bash
# The Windows build under Wine beside the least a safe Win32 converter must do:
# question-convert.exe -j 1 against win32-floor, first and second runs, and the
# default number of workers, on fresh copies of a generated course, in turn,
# each round starting with the next command; medians of the rounds. Prints the
# Win32 calls a question file costs, then the times, then the pace of the
# core on each scan path of the Windows build, and writes
# bench/win-tree-results.md. A benchmark, not a test: nothing here fails.
# With --builds, instead: the first and second runs of each question-convert.exe
# named, with the default workers and with two, in the same rounds; the table
# goes to build/win/builds-results.md.
#   scripts/bench-win.sh [--builds NAME=EXE,NAME=EXE...] [FOLDERS [ROUNDS]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
builds=""
if [ "${1:-}" = --builds ]; then builds="$2"; shift 2; fi
folders="${1:-4000}"
rounds="${2:-3}"
scripts/setup.sh
cmake --preset native >/dev/null && cmake --build --preset native --target make-course >/dev/null
[ -n "$builds" ] || { cmake --preset win >/dev/null && cmake --build --preset win >/dev/null; }
export WINEPREFIX="$PWD/build/win/test-prefix"
wineserver -k 2>/dev/null || true
wineserver -p 60 || true # one server for every run, kept warm between them
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1

work="$PWD/build/win/bench-tree"
rm -rf "$work" && mkdir -p "$work"
build/native/bench/make-course "$work/pristine" "$folders" 5 >/dev/null
run() { # wall time of one command, in seconds
  local start end
  start=$(date +%s.%N)
  scripts/wine-run.sh "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
fresh() { rm -rf "$work/tree"; cp -a "$work/pristine" "$work/tree"; }
convert=build/win/tools/question-convert.exe
[ -z "$builds" ] || convert="${builds%%,*}" convert="${convert#*=}"
converted() { fresh; scripts/wine-run.sh "$convert" -j 1 "$work/tree" >/dev/null 2>&1 || true; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

if [ -n "$builds" ]; then
  IFS=, read -r -a named <<<"$builds"
  runs=("first run, default workers" "first run, -j 2" "second run, default workers" "second run, -j 2")
  count=$(( ${#named[@]} * ${#runs[@]} ))
  declare -A times
  for ((round = 0; round < rounds; round++)); do
    for ((k = 0; k < count; k++)); do
      c=$(( (k + round) % count ))
      exe="${named[$((c / ${#runs[@]}))]#*=}"
      case $(( c % ${#runs[@]} )) in
        0) fresh; t=$(run "$exe" "$work/tree") ;;
        1) fresh; t=$(run "$exe" -j 2 "$work/tree") ;;
        2) converted; t=$(run "$exe" "$work/tree") ;;
        3) converted; t=$(run "$exe" -j 2 "$work/tree") ;;
      esac
      times[$c]="${times[$c]:-} $t"
    done
    echo "bench-win: round $((round + 1)) of $rounds done" >&2
  done
  {
    echo "| command, $folders question folders, medians of $rounds rounds | wall time | against ${named[0]%%=*} |"
    echo "|---|---:|---:|"
    for ((c = 0; c < count; c++)); do
      med[$c]=$(echo "${times[$c]}" | median)
      first=$(echo "${times[$((c % ${#runs[@]}))]}" | median)
      printf '| %s, %s | %.2f s | %.2f |\n' "${named[$((c / ${#runs[@]}))]%%=*}" \
        "${runs[$((c % ${#runs[@]}))]}" "${med[$c]}" "$(echo "scale=4; ${med[$c]} / $first" | bc)"
    done
  } | tee build/win/builds-results.md
  wineserver -k 2>/dev/null || true
  exit 0
fi

floor=build/win/bench/win32-floor.exe
names=("question-convert.exe -j 1, first run" "floor: read, temporary file, rename"
       "question-convert.exe, default workers, first run" "question-convert.exe -j 1, second run"
       "read-only walk" "start of a Wine process (empty folder)")
declare -A times
mkdir -p "$work/empty"
for ((round = 0; round < rounds; round++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    c=$(( (k + round) % ${#names[@]} ))
    case $c in
      0) fresh; t=$(run "$convert" -j 1 "$work/tree") ;;
      1) fresh; t=$(run "$floor" floor "$work/tree") ;;
      2) fresh; t=$(run "$convert" "$work/tree") ;;
      3) converted; t=$(run "$convert" -j 1 "$work/tree") ;;
      4) converted; t=$(run "$floor" read "$work/tree") ;;
      5) t=$(run "$floor" read "$work/empty") ;;
    esac
    times[$c]="${times[$c]:-} $t"
  done
  echo "bench-win: round $((round + 1)) of $rounds done" >&2
done
for c in "${!names[@]}"; do med[$c]=$(echo "${times[$c]}" | median); done
start=${med[5]}
net() { echo "$1 - $start" | bc; }
ratio() { echo "scale=2; ($(net "$1")) / ($(net "$2"))" | bc; }
{
  echo "| command, $folders question folders, medians of $rounds rounds | wall time | less the start of a Wine process |"
  echo "|---|---:|---:|"
  for c in 0 1 2 3 4 5; do printf '| %s | %.2f s | %.2f s |\n' "${names[$c]}" "${med[$c]}" "$(net "${med[$c]}")"; done
  echo
  echo "| ratio | target | measured |"
  echo "|---|---|---:|"
  echo "| first run / floor | at most 1.25 | $(ratio "${med[0]}" "${med[1]}") |"
  echo "| second run / read-only walk | at most 1.25 | $(ratio "${med[3]}" "${med[4]}") |"
  echo "| -j 1 / default workers, first run | | $(ratio "${med[0]}" "${med[2]}") |"
  echo
  scripts/wine-run.sh build/win/bench/win32-calls.exe 2>/dev/null
  echo
  echo "The core in memory, each scan path of this build:"
  echo
  scripts/wine-run.sh build/win/bench/core-rate.exe 2>/dev/null
} | tee bench/win-tree-results.md
wineserver -k 2>/dev/null || true
