#!/usr/bin/env bash
# What files the user may not read cost under Wine: question-convert.exe -j 1
# (one file at a time, as Velmora.exe runs) on ten readable question files,
# then on the same ten beside ten of mode 000, on fresh copies, in turn; the
# medians of the rounds and their difference, also written to
# bench/win-denied-results.md. Wine refuses a mode-000 file only to a user
# other than root, so a root caller runs it as a scratch user (uid 4242,
# through setpriv) in a Wine prefix of that user's own. A benchmark, not a
# test: nothing here fails.
#   scripts/bench-win-denied.sh [ROUNDS [QUESTION-CONVERT.EXE]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds="${1:-5}"
convert="${2:-build/win/tools/question-convert.exe}"
if [ -z "${2:-}" ]; then
  cmake --preset win >/dev/null && cmake --build --preset win --target question-convert >/dev/null
fi
convert="$(realpath "$convert")"

work="$PWD/build/win/bench-denied"
as=()
if [ "$(id -u)" -eq 0 ]; then
  as=(setpriv --reuid=4242 --regid=4242 --clear-groups)
fi
rm -rf "$work/tree" "$work/pristine"
mkdir -p "$work/home" "$work/pristine/readable" "$work/pristine/denied"
question=$'<?xml version="1.0" encoding="UTF-8"?>\r\n<xmlFile>\r\n<Segment>\r\n\t\t<Subtype>TEXT_QST</Subtype>\r\n\t\t<QuestionID>Q</QuestionID>\r\n</Segment>\r\n</xmlFile>\r\n'
for i in $(seq 10); do
  for course in readable denied; do
    mkdir -p "$work/pristine/$course/q$i"
    printf '%s' "$question" >"$work/pristine/$course/q$i/question.xml"
  done
  mkdir -p "$work/pristine/denied/locked$i"
  printf '%s' "$question" >"$work/pristine/denied/locked$i/question.xml"
  chmod 000 "$work/pristine/denied/locked$i/question.xml"
done
[ ${#as[@]} -gt 0 ] && chown -R 4242:4242 "$work"

# Runs as the user, in the user's own prefix and home folder.
wine_as() {
  "${as[@]}" env HOME="$work/home" WINEPREFIX="$work/home/prefix" scripts/wine-run.sh "$@"
}
wine_as cmd /c exit >/dev/null 2>&1
"${as[@]}" env HOME="$work/home" WINEPREFIX="$work/home/prefix" wineserver -p 60 || true

run() { # wall time of one conversion of a fresh copy of course $1, in seconds
  rm -rf "$work/tree"
  cp -a "$work/pristine/$1" "$work/tree" # by the caller, who may read every file
  local start end
  start=$(date +%s.%N)
  wine_as "$convert" -j 1 "$work/tree" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
declare -A times
for ((round = 0; round < rounds; round++)); do
  for k in 0 1; do
    c=$(( (k + round) % 2 ))
    course=readable
    [ $c -eq 1 ] && course=denied
    times[$c]="${times[$c]:-} $(run $course)"
  done
  printf 'bench-win-denied: round %d of %d: %.2f s, %.2f s\n' $((round + 1)) "$rounds" \
    "${times[0]##* }" "${times[1]##* }" >&2
done
"${as[@]}" env HOME="$work/home" WINEPREFIX="$work/home/prefix" wineserver -k 2>/dev/null || true

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
readable=$(echo "${times[0]}" | median)
denied=$(echo "${times[1]}" | median)
{
  echo "| question-convert.exe -j 1, medians of $rounds rounds | wall time |"
  echo "|---|---:|"
  printf '| ten readable question files | %.2f s |\n' "$readable"
  printf '| the same ten and ten the user may not read | %.2f s |\n' "$denied"
  printf '| **the ten the user may not read** | **%.2f s** |\n' "$(echo "$denied - $readable" | bc)"
} | tee bench/win-denied-results.md
