#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made in build/packages: the zip
# holds the two programs, as built and hardened, README.txt and the licence;
# the Debian package passes lintian, installs with dpkg, runs, is hardened,
# carries its copyright file and changelog, its bash completion, and a
# manual page that names every reason the converter can give.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
version="$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
zip="build/packages/velmora-$version-win32.zip"
deb="$(ls build/packages/velmora-question-convert_"$version"_*.deb)"
work="$(mktemp -d "$PWD/build/package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "package test: $*" >&2; status=1; }

# The licence, at the top of the tree.
head -n 1 LICENSE | grep -qx 'MIT License' || fail "LICENSE is not the MIT licence"
grep -qx 'Copyright (c) [0-9-]* the Velmora developers' LICENSE || fail "LICENSE names no copyright holder"

# The zip: one folder, four files, the programs byte for byte as built.
top="velmora-$version-win32"
listed="$(unzip -Z1 "$zip" | sort | tr '\n' ' ')"
[ "$listed" = "$top/LICENSE.txt $top/README.txt $top/Velmora.exe $top/question-convert.exe " ] ||
    fail "the zip holds: $listed"
unzip -q "$zip" -d "$work/zip"
cmp -s "$work/zip/$top/Velmora.exe" build/win/app/Velmora.exe || fail "Velmora.exe is not the one built"
cmp -s "$work/zip/$top/question-convert.exe" build/win/tools/question-convert.exe ||
    fail "question-convert.exe is not the one built"
# Each loads at a random address, which needs its relocations, and runs no data.
for exe in Velmora.exe question-convert.exe; do
    header="$(i686-w64-mingw32-objdump -p "$work/zip/$top/$exe")"
    for flag in DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<<"$header" || fail "$exe is not marked $flag"
    done
    ! grep -q "relocations stripped" <<<"$header" || fail "$exe has no relocations"
done
# Both text files with Windows line ends and lines of at most 80 columns,
# the licence word for word.
for text in README.txt LICENSE.txt; do
    [ "$(grep -c $'\r$' "$work/zip/$top/$text")" = "$(wc -l <"$work/zip/$top/$text")" ] ||
        fail "$text has lines without CR LF"
    widest="$(tr -d '\r' <"$work/zip/$top/$text" | wc -L)"
    [ "$widest" -le 80 ] || fail "$text has a line of $widest columns"
done
tr -d '\r' <"$work/zip/$top/LICENSE.txt" | cmp -s - LICENSE || fail "LICENSE.txt is not LICENSE"
readme="$work/zip/$top/README.txt"
grep -q "^Velmora $version"$'\r'"$" "$readme" || fail "README.txt names no version"
for said in "in place" "What is left alone, and why" "What it does not do" "read-only" "root folder" \
    "question-convert.exe" "MIT licence" "LICENSE.txt" "<JPGfile>q12a.jpg</JPGfile>" \
    "robocopy DIR FOLDER" "Ctrl-C" "console" "2>passed-over.txt"; do
    grep -qF "$said" "$readme" || fail "README.txt does not say '$said'"
done
# In Windows' words: none of the other build's.
for said in "cp -a" "SIGINT" "SIGTERM" "standard error" "terminal"; do
    ! grep -qF "$said" "$readme" || fail "README.txt, for Windows, says '$said'"
done
# The options and exit statuses as question-convert.exe's help gives them.
help="$(scripts/wine-run.sh build/win/tools/question-convert.exe --help 2>/dev/null | tr -d '\r')"
for section in "Options" "Exit status:"; do
    block="$(sed -n "/^$section/,/^\$/p" <<<"$help" | sed '/^$/d')"
    [ -n "$block" ] || fail "question-convert.exe's help has no '$section'"
    tr -d '\r' <"$readme" | grep -qF -- "$block" || fail "README.txt does not give the help's '$section'"
done

# The Debian package: lintian finds no error and no warning.
lints="$(lintian --fail-on error,warning --display-info "$deb" 2>&1)" || fail "lintian: $lints"
lints="$(grep -v 'running with root privileges' <<<"$lints" || true)"
if grep -q '^[EW]: ' <<<"$lints"; then
    fail "lintian: $lints"
elif [ -n "$lints" ]; then
    echo "package test: lintian says: $lints" >&2
fi

# Its fields, then installed by dpkg into a root of its own.
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Velmora developers <velmora@velmora.invalid>" ] ||
    fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
[ "$(dpkg-deb -f "$deb" Package)" = velmora-question-convert ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependencies from dpkg-shlibdeps"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The libraries it depends on are the machine's, not the empty root's.
dpkg --root="$root" --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg -i failed"
# Read whole before it is searched: grep -q leaving the pipe early would
# fail the program's later writes, and under pipefail the test.
grep -q "^usage: question-convert " <<<"$("$root/usr/bin/question-convert" --help)" ||
    fail "question-convert --help"
[ "$("$root/usr/bin/question-convert" --version)" = "question-convert $version" ] ||
    fail "question-convert --version"

dpkg-deb -x "$deb" "$work/deb"

# The program hardened as Debian builds are: position-independent, its
# relocations read-only and bound at start, a stack that runs nothing, stack
# guards and checked buffer calls; no .comment section.
program="$work/deb/usr/bin/question-convert"
readelf -h "$program" | grep 'Type: *DYN' >/dev/null || fail "question-convert is not position-independent"
readelf -lW "$program" | grep GNU_RELRO >/dev/null || fail "question-convert has no read-only relocations"
readelf -lW "$program" | grep GNU_STACK | grep ' RW ' >/dev/null || fail "question-convert's stack is not RW only"
readelf -d "$program" | grep 'BIND_NOW' >/dev/null || fail "question-convert is not bound at start"
symbols="$(readelf --dyn-syms -W "$program")"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "question-convert has no stack guard"
grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "question-convert has no checked buffer calls"
! readelf -SW "$program" | grep '\.comment' >/dev/null || fail "question-convert has a .comment section"

# The bash completion, where bash-completion loads it from, as in the tree
# (tests/completion_test.sh checks what it completes).
completion="$work/deb/usr/share/bash-completion/completions/question-convert"
if [ -f "$completion" ]; then
    cmp -s "$completion" tools/question-convert.bash-completion ||
        fail "the packaged bash completion is not tools/question-convert.bash-completion"
    bash tests/completion_test.sh "$completion" "$program" >/dev/null ||
        fail "the packaged bash completion does not complete as expected"
else
    fail "no bash completion in the package"
fi

# The copyright file, in Debian's machine-readable form, with the licence.
doc="$work/deb/usr/share/doc/velmora-question-convert"
copyright="$doc/copyright"
if [ -f "$copyright" ]; then
    head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file is not in Debian's format"
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$copyright" ||
        fail "the copyright file names another holder than LICENSE"
    grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not name the MIT (Expat) licence"
    # The licence's text, indented, an empty line as " .", after the last
    # License field.
    awk '/^License: /{ text = ""; next } /^ /{ text = text $0 "\n" } END { printf "%s", text }' \
        "$copyright" | sed 's/^ //; s/^\.$//' >"$work/licence-text"
    sed -n '/^Permission/,$p' LICENSE | cmp -s - "$work/licence-text" ||
        fail "the copyright file does not hold the licence's text"
else
    fail "no $copyright"
fi

# The changelog, from CHANGELOG.md: every version of it, newest first, the
# newest the package's own.
changelog="$doc/changelog.gz"
if [ -f "$changelog" ]; then
    gunzip -c "$changelog" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
        fail "the changelog's newest version is not $version"
    [ "$(dpkg-parsechangelog -l "$work/changelog" --all -S Version | tr '\n' ' ')" = \
      "$(sed -n 's/^## \([^ ]*\) .*/\1/p' CHANGELOG.md | tr '\n' ' ')" ] ||
        fail "the changelog's versions are not CHANGELOG.md's"
else
    fail "no $changelog"
fi

# The README's question file before and after, as the converter makes it
# (each step of indentation there one tab, the BOM unseen).
# README.txt indents it; README.md gives it as preformatted HTML, after the
# two commands, which are the README's first code blocks.
example() {
    if [ -n "${2:-}" ]; then
        tr -d '\r' <"$2" | sed -n "/^$1/,/^[^ ]/p" | sed -n 's/^    //p'
    else
        awk -v start="$1" 'index($0, start) == 1 { found = 1; next }
            found && /^<pre/ { inside = 1; next }
            inside && /^<\/pre>/ { exit }
            inside { print }' README.md | sed -e 's/&lt;/</g' -e 's/&amp;/\&/g'
    fi | sed -e ':a' -e 's/^\(\t*\)    /\1\t/' -e 'ta'
}
for part in 'A question file before' 'and after:'; do
    [ "$(example "$part" "$readme")" = "$(example "$part")" ] ||
        fail "README.txt's example ('$part') is not README.md's"
done
mkdir -p "$work/course/q12"
example 'A question file before' | sed 's/$/\r/' >"$work/course/q12/question.xml"
"$root/usr/bin/question-convert" "$work/course" >/dev/null || fail "the README's example was not converted"
{ printf '\xef\xbb\xbf'; example 'and after:'; } | cmp -s - "$work/course/q12/question.xml" ||
    fail "the README's question file after conversion is not what the converter makes"

# The manual page, as packaged (a machine's dpkg may be told to leave pages out).
page="$work/deb/usr/share/man/man1/question-convert.1.gz"
[ -f "$page" ] || fail "no manual page"
warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
text="$(MANWIDTH=200 man -l "$page" 2>/dev/null)"
for section in NAME SYNOPSIS DESCRIPTION "WHAT IS LEFT ALONE, AND WHY" "EXIT STATUS" EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "the manual page has no $section"
done
# The synopsis in the order of the help's usage line.
usage="$("$root/usr/bin/question-convert" --help | sed -n '1s/^usage: //p')"
sed -n '/^SYNOPSIS/,/^[A-Z]/s/^ *//p' <<<"$text" | grep -qxF -- "$usage" ||
    fail "the manual page's synopsis is not the help's '$usage'"
# Every reason a file can be passed over with, as the converter words it.
reasons="$(sed -n '/^const char\* DescribeOutcome/,/^}/s/.*return "\(.*\)";/\1/p' convert/files/question_file.cpp)"
[ -n "$reasons" ] || fail "no reasons found in convert/files/question_file.cpp"
while IFS= read -r reason; do
    case "$reason" in "no question file" | rewritten | "already converted" | unknown) continue ;; esac
    grep -qF -- "$reason" <<<"$text" || fail "the manual page does not give the reason '$reason'"
done <<<"$reasons"
grep -qF "folder cannot be listed" <<<"$text" || fail "the manual page does not name unlisted folders"

[ "$status" = 0 ] && echo "package test: $zip and $deb hold what they should"
exit $status
