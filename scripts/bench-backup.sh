#!/usr/bin/env bash
# What --backup DIR costs a first run with one worker: a generated course
# converted without it, with it into an empty DIR, and with it into a DIR
# that already holds a backup of every file (the course put back as it was,
# as after a file is edited back), natively and with the Windows build under
# Wine; with BEFORE and BEFORE_WIN, another build's converters in the same
# rounds. Fresh copies each time, each round starting with the next command;
# medians of the rounds. A benchmark, not a test: nothing here fails.
#   scripts/bench-backup.sh [FOLDERS [ROUNDS [BEFORE [BEFORE_WIN]]]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
folders="${1:-4000}"
rounds="${2:-5}"
before="${3:-}"
before_win="${4:-}"
cmake --preset native >/dev/null && cmake --build --preset native >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-backup.XXXXXX")
trap 'rm -rf "$work"' EXIT
build/native/bench/make-course "$work/pristine" "$folders" 9 >/dev/null
can_wine=""
if [ -f build/win/tools/question-convert.exe ] && command -v wine >/dev/null; then
  can_wine=yes
  export WINEPREFIX="$PWD/build/win/test-prefix"
  wineserver -p 60 || true  # one server for every run, kept warm between them
  scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
fi

builds=("native build/native/tools/question-convert")
[ -n "$before" ] && builds+=("native $before")
if [ -n "$can_wine" ]; then
  builds+=("wine build/win/tools/question-convert.exe")
  [ -n "$before_win" ] && builds+=("wine $before_win")
fi
kinds=(none empty full)

# Wall time of one run of BINARY (on KIND, native or wine) over the fresh copy.
run() {
  local kind="$1" binary="$2" backup="$3" start end args=(-q -j 1)
  [ -n "$backup" ] && args+=(--backup "$backup")
  start=$(date +%s.%N)
  if [ "$kind" = native ]; then
    "$binary" "${args[@]}" "$work/course" >/dev/null 2>&1 || true
  else
    scripts/wine-run.sh "$binary" "${args[@]}" "$work/course" >/dev/null 2>&1 || true
  fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

declare -A times
for ((round = 0; round < rounds; round++)); do
  for ((b = 0; b < ${#builds[@]}; b++)); do
    for ((k = 0; k < ${#kinds[@]}; k++)); do
      c=$(( (k + round) % ${#kinds[@]} ))
      read -r kind binary <<<"${builds[b]}"
      rm -rf "$work/course" "$work/kept" && cp -a "$work/pristine" "$work/course"
      backup=""
      case ${kinds[c]} in
        empty) backup="$work/kept" ;;
        full) # every file backed up once already, then put back as it was
          backup="$work/kept"
          run "$kind" "$binary" "$backup" >/dev/null
          rm -rf "$work/course" && cp -a "$work/pristine" "$work/course" ;;
      esac
      times["$b ${kinds[c]}"]="${times["$b ${kinds[c]}"]:-} $(run "$kind" "$binary" "$backup")"
    done
  done
  echo "bench-backup: round $((round + 1)) of $rounds done" >&2
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
echo "| $folders question folders, -j 1, medians of $rounds | no backup | --backup, empty DIR | --backup, DIR of earlier backups |"
echo "|---|---:|---:|---:|"
for ((b = 0; b < ${#builds[@]}; b++)); do
  line="| ${builds[b]} |"
  for kind in "${kinds[@]}"; do line="$line $(echo "${times["$b $kind"]}" | median) s |"; done
  echo "$line"
done
