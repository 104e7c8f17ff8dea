#!/usr/bin/env bash
# The bash completion of question-convert: sourced, its function given the
# words as bash gives them, it offers the expected candidates; and it offers
# every option the converter's --help names, so that the two cannot drift.
# Usage: completion_test.sh COMPLETION-SCRIPT QUESTION-CONVERT
# Under -u, as a user's shell may be.
set -uo pipefail
script="$(realpath "$1")"
program="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "completion test: $*" >&2; status=1; }

# shellcheck source=/dev/null
source "$script" || { echo "completion test: $script cannot be sourced" >&2; exit 1; }
[[ "$(complete -p question-convert)" == "complete -F _question_convert question-convert" ]] ||
    fail "question-convert's completion is not _question_convert: $(complete -p question-convert)"

# Folders to complete, beside files that must never be offered.
cd "$work" || exit 1
mkdir course "course two" notes -- -odd
touch course.tar notes.txt -- -file

# The candidates, sorted, one a line, for the words after the program's
# name; the last is the one completed. `breaks` is COMP_WORDBREAKS.
candidates() {
    local breaks="$1"
    shift
    COMP_WORDS=(question-convert "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDBREAKS="$breaks"
    COMPREPLY=()
    _question_convert question-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}

split=$' \t\n"\'><=;|&(:'  # bash's own: "=" ends a word
joined=$' \t\n"\'><;|&(:'  # "--color=al" one word
# breaks | the words after the program's name, the last the one completed
# ("" an empty one, as bash gives it for a Tab after a space) | ">" | the
# candidates expected; "|" between them all.
cases='
split|--d|>|--diff|--dry-run
split|--c|>|--check|--color=
split|--n|>|--no-preserve-root
split|--p|>|--pictures
split|--j|>|--jobs|--json
split|--color|=|>|always|auto|never
split|--color|=|a|>|always|auto
split|--color|=|ne|>|never
joined|--color=|>|--color=always|--color=auto|--color=never
joined|--color=al|>|--color=always
split|-j|""|>
split|--jobs|""|>
split|-qj|""|>
split|--jobs|=|>
split|-j|1|""|>|-odd|course|course two|notes
split|""|>|-odd|course|course two|notes
split|co|>|course|course two
split|-n|no|>|notes
split|course|--q|>|--quiet
split|--backup|""|>|-odd|course|course two|notes
split|--backup|=|c|>|course|course two
joined|--backup=c|>|--backup=course|--backup=course two
split|-n|--|-|>|-odd
split|-n|--|--d|>
split|nowhere/|>
'
while IFS= read -r line; do
    [ -n "$line" ] || continue
    IFS='|' read -r -a fields <<<"$line"
    words=() expected=() after=""
    for field in "${fields[@]:1}"; do
        [ "$field" = '""' ] && field=""
        if [ "$field" = ">" ]; then
            after=yes
        elif [ -n "$after" ]; then
            expected+=("$field")
        else
            words+=("$field")
        fi
    done
    want="$(printf '%s\n' "${expected[@]}" | sed '/^$/d' | LC_ALL=C sort)"
    breaks="$split"
    [ "${fields[0]}" = joined ] && breaks="$joined"
    got="$(candidates "$breaks" "${words[@]}")"
    [ "$got" = "$want" ] ||
        fail "for '${words[*]}' ($line): got '${got//$'\n'/|}', expected '${want//$'\n'/|}'"
done <<<"$cases"

# Every option the help gives, long and short, is offered.
help="$("$program" --help)" || fail "$program --help failed"
offered="$(candidates "$split" -)"
longs="$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)"
[ -n "$longs" ] || fail "the help names no long option"
while IFS= read -r option; do
    grep -qxE -- "$option=?" <<<"$offered" || fail "$option, in the help, is not completed"
done <<<"$longs"
shorts="$(sed -n 's/^  \(-[A-Za-z]\), --.*/\1/p' <<<"$help")"
[ -n "$shorts" ] || fail "the help names no short option"
while IFS= read -r option; do
    grep -qxF -- "$option" <<<"$offered" || fail "$option, in the help, is not completed"
done <<<"$shorts"

[ "$status" = 0 ] && echo "completion test: every case completes as expected"
exit $status
