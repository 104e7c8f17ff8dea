#!/bin/sh
# The Debian package's changelog and copyright file, written from the same
# sources as the repository's CHANGELOG.md and LICENSE, so that they never
# say different things.
#
#   debian_docs.sh changelog CHANGELOG.md PACKAGE VERSION MAINTAINER
#   debian_docs.sh copyright LICENSE NAME MAINTAINER
#
# CHANGELOG.md: a section "## VERSION (YYYY-MM-DD)" for each version, newest
# first, of "- " items (continued by lines indented two spaces) and plain
# lines. The newest section must be VERSION, the project's own. A section
# "## Unreleased" above them, of changes in no version yet, is left out.
set -eu

changelog() {
  source=$1 package=$2 version=$3 maintainer=$4
  newest=$(sed -n 's/^## \([^ ]*\) .*/\1/p' "$source" | head -n 1)
  if [ "$newest" != "$version" ]; then
    echo "debian_docs.sh: the newest section of $source is '$newest', not the project's version $version" >&2
    exit 1
  fi
  # Each section's date as Debian writes it, e.g. "Sat, 19 Dec 2026 00:00:00 +0000".
  for day in $(sed -n 's/^## [^ ]* (\([0-9-]*\)).*/\1/p' "$source"); do
    LC_ALL=C date -u -R -d "$day" || exit 1
  done >"$work/dates"
  awk -v package="$package" -v maintainer="$maintainer" -v dates="$work/dates" '
    function close_entry() {
      if (open) {
        if (!(getline date <dates)) { print "debian_docs.sh: a section without a date" >"/dev/stderr"; exit 1 }
        printf "\n -- %s  %s\n", maintainer, date
      }
    }
    /^## Unreleased[ \t]*$/ { unreleased = 1; next }
    /^## / {
      unreleased = 0
      close_entry()
      if (open) print ""
      printf "%s (%s) unstable; urgency=medium\n\n", package, $2
      open = 1
      next
    }
    unreleased || !open || /^[ \t]*$/ { next }
    {
      gsub(/`/, "")
      if (sub(/^- /, "")) print "  * " $0
      else if (sub(/^  /, "")) print "    " $0
      else print "  " $0
    }
    END { close_entry() }
  ' "$source"
}

# The lines of a licence from the first that matches PATTERN on, each
# indented, an empty one as " .", as the copyright file holds a licence's text.
licence_text() {
  awk -v from="$2" 'seen || $0 ~ from { seen = 1 } seen && (text || NF) { text = 1; print (NF ? " " $0 : " .") }' "$1"
}

copyright() {
  source=$1 name=$2 maintainer=$3
  holder=$(sed -n 's/^Copyright (c) //p' "$source" | head -n 1)
  [ -n "$holder" ] || { echo "debian_docs.sh: no Copyright line in $source" >&2; exit 1; }
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $name
Upstream-Contact: $maintainer

Files: *
Copyright: $holder
License: Expat

EOF
  # Debian names the MIT licence Expat; its text is the one after the copyright line.
  echo "License: Expat"
  licence_text "$source" '^Permission'
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kind=$1
shift
case "$kind" in
  changelog) changelog "$@" ;;
  copyright) copyright "$@" ;;
  *) echo "debian_docs.sh: changelog or copyright, not '$kind'" >&2; exit 2 ;;
esac
