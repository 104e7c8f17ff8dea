#!/usr/bin/env bash
# scripts/run.sh, for a user whose home is a fresh folder and whose USER is
# unset: its Wine prefix lies under that home's data folder, and none of the
# links Wine makes leads into the home folder. The link to a course that the
# README tells how to put on the prefix's Desktop survives a second start;
# a link Wine makes again at a user folder's place does not. No display is
# given, so it stops before starting Velmora.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build
home="$(mktemp -d "$PWD/build/run-home.XXXXXX")"
prefix="$home/.local/share/velmora/wine-prefix"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/Desktop" "$home/Documents" "$home/courses/biology"
echo 'the user own' >"$home/Desktop/question.xml"

status=0
fail() { echo "run prefix: $*" >&2; status=1; }
start() {
  local output
  output="$(env -u WINEPREFIX -u DISPLAY -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u USER HOME="$home" \
    scripts/run.sh 2>&1)" && fail "scripts/run.sh went on without a display: $output"
  if [ ! -f "$prefix/system.reg" ]; then
    echo "run prefix: no prefix made at $prefix: $output" >&2
    exit 1
  fi
}
# Every link in the prefix that leads into the home folder, but for `kept`.
links_into_home() {
  local kept="$1" link target
  while IFS= read -r link; do
    [ "$link" = "$kept" ] && continue
    target="$(readlink -f "$link")"
    case "$target" in
      "$prefix" | "$prefix"/*) ;;
      "$home" | "$home"/*) fail "$link leads into the home folder ($target)" ;;
    esac
  done < <(find "$prefix" -type l)
}

start
links_into_home ""
desktops=("$prefix"/drive_c/users/*/Desktop)
if [ ! -d "${desktops[0]}" ] || [ -L "${desktops[0]}" ] || [ -n "$(ls -A "${desktops[0]}")" ]; then
  fail "the prefix's Desktop is not an empty folder of its own"
fi

# The README's own command, as a user without USER would type it.
command="$(sed -n 's/^    \(ln -s ~\/courses .*\)$/\1/p' README.md)"
[ -n "$command" ] || fail "README.md gives no 'ln -s ~/courses' command"
env -u USER -u XDG_DATA_HOME HOME="$home" bash -c "$command" || fail "the README's command failed: $command"
courses=("$prefix"/drive_c/users/*/Desktop/courses)
# Wine makes its links again when it updates a prefix to a new version.
music=("$prefix"/drive_c/users/*/Music)
rmdir "${music[0]}" && ln -s "$home" "${music[0]}"

start
if [ "$(readlink "${courses[0]}" 2>/dev/null)" != "$home/courses" ]; then
  fail "the link to the courses on the prefix's Desktop did not survive a second start"
fi
links_into_home "${courses[0]}"
[ "$status" = 0 ] && echo "run prefix: $prefix has no link into the home folder but the user's own"
exit $status
