#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made in build/packages: the zip
# holds the two programs, as built, and README.txt; the Debian package installs
# with dpkg, runs, and carries a manual page that names every reason the
# converter can give.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
version="$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
zip="build/packages/velmora-$version-win32.zip"
deb="$(ls build/packages/velmora-question-convert_"$version"_*.deb)"
work="$(mktemp -d "$PWD/build/package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "package test: $*" >&2; status=1; }

# The zip: one folder, three files, the programs byte for byte as built.
top="velmora-$version-win32"
listed="$(unzip -Z1 "$zip" | sort | tr '\n' ' ')"
[ "$listed" = "$top/README.txt $top/Velmora.exe $top/question-convert.exe " ] ||
    fail "the zip holds: $listed"
unzip -q "$zip" -d "$work/zip"
cmp -s "$work/zip/$top/Velmora.exe" build/win/app/Velmora.exe || fail "Velmora.exe is not the one built"
cmp -s "$work/zip/$top/question-convert.exe" build/win/tools/question-convert.exe ||
    fail "question-convert.exe is not the one built"
readme="$work/zip/$top/README.txt"
grep -q "^Velmora $version"$'\r'"$" "$readme" || fail "README.txt names no version"
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "README.txt has lines without CR LF"
for said in "in place" "What is left alone, and why" "read-only" "root folder" "question-convert.exe"; do
    grep -q "$said" "$readme" || fail "README.txt does not say '$said'"
done

# The Debian package: its fields, then installed by dpkg into a root of its own.
[ "$(dpkg-deb -f "$deb" Package)" = velmora-question-convert ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependencies from dpkg-shlibdeps"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The libraries it depends on are the machine's, not the empty root's.
dpkg --root="$root" --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg -i failed"
"$root/usr/bin/question-convert" --help | grep -q "usage: question-convert FOLDER" ||
    fail "question-convert --help"
[ "$("$root/usr/bin/question-convert" --version)" = "question-convert $version" ] ||
    fail "question-convert --version"

# The manual page, as packaged (a machine's dpkg may be told to leave pages out).
dpkg-deb -x "$deb" "$work/deb"
page="$work/deb/usr/share/man/man1/question-convert.1.gz"
[ -f "$page" ] || fail "no manual page"
warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
text="$(MANWIDTH=200 man -l "$page" 2>/dev/null)"
for section in NAME SYNOPSIS DESCRIPTION "WHAT IS LEFT ALONE, AND WHY" "EXIT STATUS" EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "the manual page has no $section"
done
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
