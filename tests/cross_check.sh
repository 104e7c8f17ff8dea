#!/usr/bin/env bash
# Converts one tree with the native question-convert and with the Windows one
# under Wine, and checks that both leave the same bytes and report the same
# counts; then that the Windows one says the same with one worker and with
# several, in a dry run and in a check, as the native one does.
set -euo pipefail
native="$1"
windows="$2"
if [ ! -x "$native" ]; then
    echo "cross check: skipped, no native build's question-convert at $native (cmake --build --preset native)"
    exit 77
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tree="$work/course"
question() {  # folder, identifier, line end, byte-order mark
    mkdir -p "$tree/$1"
    printf '%s<?xml version="1.0"?>%s<xmlFile>%s<Segment>%s\t\t<Subtype>TEXT_QST</Subtype>%s\t\t<QuestionID>%s</QuestionID>%s</Segment>%s<Segment>%s<Subtype>MULTI_QST</Subtype>%s<QuestionID>%s-M</QuestionID>%s</Segment>%s</xmlFile>%s' \
        "$4" "$3" "$3" "$3" "$3" "$2" "$3" "$3" "$3" "$3" "$2" "$3" "$3" "$3" >"$tree/$1/question.xml"
}
question "unit 1/lesson 1/q1" Q1A $'\r\n' ''
question "unit 1/lesson 1/q2" Q2B $'\n' $'\xEF\xBB\xBF'
question "unit 1/lesson 2/q3" Q3C $'\r' ''
question "unit 2/$(printf 'le\xC3\xA7on')/q4" $'Q4\xC3\x89' $'\r\n' $'\xEF\xBB\xBF'
question "unit 2/deep/a/b/c/d/e/f/g/q5" Q5 $'\n\n\n' ''
printf 'mixed\nab\rcd\n</xmlFile>\n' >"$tree/unit 2/question.xml"
mkdir -p "$tree/bad/latin1" "$tree/bad/empty" "$tree/bad/open"
printf '<?xml?>\ncaf\xE9\n</xmlFile>\n' >"$tree/bad/latin1/question.xml"
: >"$tree/bad/empty/question.xml"
printf '<?xml?>\n<Segment>\n' >"$tree/bad/open/question.xml"
printf 'the chosen folder keeps this\n' >"$tree/question.xml"

cp -a "$tree" "$work/native"
cp -a "$tree" "$work/windows"
native_counts="$("$native" "$work/native" 2>/dev/null || true)"
windows_counts="$("$here/../scripts/wine-run.sh" "$windows" "Z:${work//\//\\}\\windows" 2>/dev/null | tr -d '\r' || true)"

status=0
if ! diff -r "$work/native" "$work/windows"; then
    echo "cross check: the two builds left different bytes" >&2
    status=1
fi
if [ "$native_counts" != "$windows_counts" ]; then
    echo "cross check: counts differ: native '$native_counts', windows '$windows_counts'" >&2
    status=1
fi
if diff -rq "$tree" "$work/native" >/dev/null; then
    echo "cross check: nothing was converted" >&2
    status=1
fi
# Options on both builds: the exit status, then the lines of standard output
# with paths in one form and in one order (the two file systems list folders
# in their own orders).
winpath() { echo "Z:${1//\//\\}"; }
said() {  # exit status, output, the tree's folder
    echo "$1"
    printf '%s\n' "$2" | tr -d '\r' | tr '\\' '/' | sed -e 's|^Z:||' -e "s|$3|TREE|" | sort
}
for args in "--version" "--dry-run TREE" "--check TREE" "-j 1 TREE" "-j 4 --quiet TREE" \
            "--jobs=0 TREE" "--flush TREE"; do
    for build in native windows; do
        rm -rf "$work/$build-options" && cp -a "$tree" "$work/$build-options"
    done
    rc=0 && out="$("$native" ${args//TREE/$work/native-options} 2>/dev/null)" || rc=$?
    native_said="$(said "$rc" "$out" "$work/native-options")"
    rc=0 && out="$("$here/../scripts/wine-run.sh" "$windows" \
        ${args//TREE/$(winpath "$work/windows-options")} 2>/dev/null)" || rc=$?
    windows_said="$(said "$rc" "$out" "$work/windows-options")"
    if [ "$native_said" != "$windows_said" ]; then
        echo "cross check: '$args' differs: native '$native_said', windows '$windows_said'" >&2
        status=1
    fi
    if [[ "$args" != --version && "$args" != --dry-run* && "$args" != --check* && "$args" != --jobs=0* ]] &&
        ! diff -r "$work/native-options" "$work/windows-options" >/dev/null; then
        echo "cross check: '$args' left different bytes" >&2
        status=1
    fi
done

# On a console (a terminal here, which Wine's console serves), names beyond
# ASCII come out as the characters they are, as on a Windows console.
if command -v script >/dev/null; then
    console="$work/console"
    mkdir -p "$console/le$(printf '\xC3\xA7')on $(printf '\xCE\xB1')/q"
    printf '<?xml?>\n<Segment>\n<Subtype>TEXT_QST</Subtype>\n</Segment>\n</xmlFile>\n' \
        >"$console/le$(printf '\xC3\xA7')on $(printf '\xCE\xB1')/q/question.xml"
    shown="$(script -qec "'$here/../scripts/wine-run.sh' '$windows' --dry-run '$(winpath "$console")'" \
        /dev/null 2>/dev/null | tr -d '\r')" || true
    if [[ "$shown" != *"le$(printf '\xC3\xA7')on $(printf '\xCE\xB1')"*"would be rewritten"* ]]; then
        echo "cross check: a name beyond ASCII is not shown as it is on a console: '$shown'" >&2
        status=1
    fi
fi

# A Unix FIFO at a question file's name, which Wine lists as an empty file:
# both builds pass it over as what it is, and neither reads it as a file.
fifo="$work/fifo"
mkdir -p "$fifo/q1" "$fifo/q2"
mkfifo "$fifo/q1/question.xml"
printf '<?xml?>\r\n<xmlFile>\r\n</xmlFile>\r\n' >"$fifo/q2/question.xml"
for build in native windows; do
    if [ "$build" = native ]; then
        said_fifo="$(timeout 60 "$native" "$fifo" 2>&1)" || true
    else
        said_fifo="$(timeout 60 "$here/../scripts/wine-run.sh" "$windows" "$(winpath "$fifo")" 2>&1 |
            tr -d '\r' | tr '\\' '/')" || true
    fi
    if [[ "$said_fifo" != *"q1/question.xml: not a regular file"* ||
          "$said_fifo" != *"1 rewritten, 0 already converted, 1 passed over"* ]]; then
        echo "cross check: $build: a FIFO is not passed over as not a regular file: '$said_fifo'" >&2
        status=1
    fi
    rm -f "$fifo/q2/question.xml"
    printf '<?xml?>\r\n<xmlFile>\r\n</xmlFile>\r\n' >"$fifo/q2/question.xml"
done

echo "native:  $native_counts"
echo "windows: $windows_counts"
exit $status
