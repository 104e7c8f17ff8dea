#!/usr/bin/env bash
# The bash completion of question-convert: sourced, its function given the
# words of a command line as bash gives them, it offers the expected
# candidates, both on its own and with bash-completion loaded, whose word
# reading and folder completion it then uses; and it offers every option the
# converter's --help names, so that the two cannot drift.
# Usage: completion_test.sh COMPLETION-SCRIPT QUESTION-CONVERT
# Under -u, as a user's shell may be.
set -uo pipefail
script="$(realpath "$1")"
program="$(realpath "$2")"
bash_completion=/usr/share/bash-completion/bash_completion
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "completion test: $*" >&2; status=1; }

[ -f "$bash_completion" ] ||
    { echo "completion test: no $bash_completion: install bash-completion (scripts/setup.sh does)" >&2; exit 1; }

# Folders to complete, beside files that must never be offered.
cd "$work" || exit 1
mkdir course "course two" notes -- -odd
touch course.tar notes.txt -- -file

split=$' \t\n"\'><=;|&(:'  # bash's own: "=" ends a word
joined=$' \t\n"\'><;|&(:'  # "--color=al" one word

# The candidates, sorted, one a line, for the command line `typed` after the
# program's name, completed at its end, with `breaks` as COMP_WORDBREAKS:
# the words as bash splits them, "--color=al" as "--color" "=" "al" where
# "=" ends a word.
candidates() {
    local breaks="$1" typed="$2" word
    local -a typed_words
    read -r -a typed_words <<<"$typed"
    [[ -z "$typed" || "$typed" == *' ' ]] && typed_words+=("")
    COMP_WORDS=(question-convert)
    for word in "${typed_words[@]}"; do
        if [[ "$breaks" == *=* && "$word" == *=* ]]; then
            while [[ "$word" == *=* ]]; do
                [ -n "${word%%=*}" ] && COMP_WORDS+=("${word%%=*}")
                COMP_WORDS+=("=")
                word="${word#*=}"
            done
            [ -n "$word" ] && COMP_WORDS+=("$word")
        else
            COMP_WORDS+=("$word")
        fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="question-convert $typed"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDBREAKS="$breaks"
    COMPREPLY=()
    _question_convert question-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}

# breaks | the command line after the program's name, completed at its end
# | the candidates expected, "|" between them.
cases='
split|--d|--diff|--dry-run
split|--c|--check|--color
split|--n|--no-preserve-root
split|--color |always|auto|never
split|--color a|always|auto
split|--color=|always|auto|never
split|--color=a|always|auto
split|--color=ne|never
split|--color=x|
joined|--color=|--color=always|--color=auto|--color=never
joined|--color=al|--color=always
joined|--color al|always
split|-j |
split|--jobs |
split|-qj |
split|--jobs=|
split|--frobnicate=|
split|-j 1 |-odd|course|course two|notes
split||-odd|course|course two|notes
split|co|course|course two
split|-n no|notes
split|course --q|--quiet
split|--backup |-odd|course|course two|notes
split|--backup c|course|course two
split|--backup=c|course|course two
joined|--backup=c|--backup=course|--backup=course two
split|-n -- -|-odd
split|-n -- --d|
split|nowhere/|
'

# Every case, in this shell as it stands; "plain" or "bash-completion" names it.
run_cases() {
    local how="$1" line breaks typed got want
    local -a fields
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        IFS='|' read -r -a fields <<<"$line|"
        breaks="$split"
        [ "${fields[0]}" = joined ] && breaks="$joined"
        typed="${fields[1]}"
        want="$(printf '%s\n' "${fields[@]:2}" | sed '/^$/d' | LC_ALL=C sort)"
        got="$(candidates "$breaks" "$typed")"
        [ "$got" = "$want" ] ||
            fail "$how, for '$typed' ($line): got '${got//$'\n'/|}', expected '${want//$'\n'/|}'"
    done <<<"$cases"
}

# Every option the help gives, long and short, is offered.
run_help_check() {
    local help offered longs shorts option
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
}

# Sourced into a shell of its own each way: alone, and after bash-completion.
for how in plain bash-completion; do
    (
        if [ "$how" = bash-completion ]; then
            # shellcheck source=/dev/null
            source "$bash_completion" || fail "$bash_completion cannot be sourced"
            declare -F _init_completion >/dev/null || fail "bash-completion gives no _init_completion"
        fi
        # shellcheck source=/dev/null
        source "$script" || { echo "completion test: $script cannot be sourced" >&2; exit 1; }
        [[ "$(complete -p question-convert)" == "complete -F _question_convert question-convert" ]] ||
            fail "question-convert's completion is not _question_convert: $(complete -p question-convert)"
        run_cases "$how"
        run_help_check
        exit $status
    ) || status=1
done

[ "$status" = 0 ] && echo "completion test: every case completes as expected, alone and with bash-completion"
exit $status
