#!/usr/bin/env bash
# Velmora.exe's conversion beside question-convert.exe under Wine, in each
# PLACE (by default the working disk and /dev/shm): question-convert.exe -j 1,
# Velmora's conversion as it runs once its picker has closed (velmora-run,
# with Velmora's default workers, and with one worker as it ran before), and
# question-convert.exe with its default workers. First runs on fresh copies of
# a generated course, the commands in turn and each round starting with the
# next; medians of the rounds. Writes bench/velmora-results.md. A benchmark,
# not a test: nothing here fails.
#   scripts/bench-velmora.sh [FOLDERS [ROUNDS [PLACE...]]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
folders="${1:-2000}"
rounds="${2:-5}"
places=("${@:3}")
[ ${#places[@]} -gt 0 ] || places=("$PWD/build/win" /dev/shm)
scripts/setup.sh
cmake --preset native >/dev/null && cmake --build --preset native --target make-course >/dev/null
cmake --preset win >/dev/null && cmake --build --preset win --target question-convert velmora-run >/dev/null
export WINEPREFIX="$PWD/build/win/test-prefix"
wineserver -k 2>/dev/null || true
wineserver -p 60 || true # one server for every run, kept warm between them
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1

convert=build/win/tools/question-convert.exe
velmora=build/win/bench/velmora-run.exe
names=("question-convert.exe -j 1" "Velmora's conversion, default workers ($(nproc))"
       "Velmora's conversion, one worker (as before)" "question-convert.exe, default workers")
run() { # wall time of one command, in seconds
  local start end
  start=$(date +%s.%N)
  scripts/wine-run.sh "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { printf "%.2f" "$(echo "scale=4; $1 / $2" | bc)"; }
works=()
trap 'rm -rf "${works[@]}"; wineserver -k 2>/dev/null || true' EXIT

label() { # a place as the table names it
  case $1 in
    "$PWD/build/win") echo "working disk" ;;
    /dev/shm) echo "memory (/dev/shm)" ;;
    *) echo "$1" ;;
  esac
}
columns() { for place in "${places[@]}"; do printf ' %s |' "$(label "$place")"; done; }
declare -A med
for p in "${!places[@]}"; do
  work="$(mktemp -d "${places[$p]}/velmora-bench.XXXXXX")"
  works+=("$work")
  build/native/bench/make-course "$work/pristine" "$folders" 5 >/dev/null
  fresh() { rm -rf "$work/tree"; cp -a "$work/pristine" "$work/tree"; }
  declare -A times=()
  for ((round = 0; round < rounds; round++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      c=$(( (k + round) % ${#names[@]} ))
      fresh
      case $c in
        0) t=$(run "$convert" -j 1 "$work/tree") ;;
        1) t=$(run "$velmora" "$work/tree") ;;
        2) t=$(run "$velmora" "$work/tree" 1) ;;
        3) t=$(run "$convert" "$work/tree") ;;
      esac
      times[$c]="${times[$c]:-} $t"
    done
    echo "bench-velmora: ${places[$p]}: round $((round + 1)) of $rounds done" >&2
  done
  for c in "${!names[@]}"; do med[$p,$c]=$(echo "${times[$c]}" | median); done
  rm -rf "$work"
done

{
  echo "| $folders question folders, first runs, medians of $rounds rounds |$(columns)"
  echo "|---|$(printf -- '---:|%.0s' "${places[@]}")"
  for c in "${!names[@]}"; do
    printf '| %s |' "${names[$c]}"
    for p in "${!places[@]}"; do printf ' %.2f s |' "${med[$p,$c]}"; done
    echo
  done
  echo
  echo "| ratio | target (on a share 1 ms away) |$(columns)"
  echo "|---|---|$(printf -- '---:|%.0s' "${places[@]}")"
  printf '| -j 1 / Velmora, default workers | at least 3 |'
  for p in "${!places[@]}"; do printf ' %s |' "$(ratio "${med[$p,0]}" "${med[$p,1]}")"; done
  echo
  printf '| Velmora, one worker / default workers | |'
  for p in "${!places[@]}"; do printf ' %s |' "$(ratio "${med[$p,2]}" "${med[$p,1]}")"; done
  echo
  printf '| Velmora, default workers / question-convert.exe, default workers | |'
  for p in "${!places[@]}"; do printf ' %s |' "$(ratio "${med[$p,1]}" "${med[$p,3]}")"; done
  echo
} | tee bench/velmora-results.md
