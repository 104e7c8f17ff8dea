#!/usr/bin/env bash
# Runs a Windows program under Wine. Without WINEPREFIX set, it runs in the
# tests' own prefix in the build tree. A prefix made here for the tests, or
# for scripts/run.sh (VELMORA_OWN_PREFIX naming it), has user folders
# (Desktop, Documents and the like) that are empty folders of its own rather
# than links into $HOME, so that neither a test nor a careless Return in the
# picker can reach the files of the user who runs it.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
test_prefix="$here/build/win/test-prefix"
export WINEPREFIX="${WINEPREFIX:-$test_prefix}"
kind=user
[ "$WINEPREFIX" = "$test_prefix" ] && kind=test
[ -n "${VELMORA_OWN_PREFIX:-}" ] && [ "$WINEPREFIX" = "$VELMORA_OWN_PREFIX" ] && kind=own
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Each user folder that Wine made a link into the home folder (or one of its
# XDG folders, wherever they lie) becomes an empty folder: Desktop and
# Documents, and deeper ones such as AppData/Roaming/Microsoft/Windows/
# Templates. Wine makes these links at those places only, so a link put
# inside one of them (a course on the Desktop, say) is the user's own and
# stays, as does any link elsewhere.
wine_link_targets() {
  local home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}" line
  printf '%s\n' "$home"
  local dirs="${XDG_CONFIG_HOME:-$home/.config}/user-dirs.dirs"
  [ -f "$dirs" ] || return 0
  sed -n 's/^XDG_[A-Z]*_DIR="\(.*\)"$/\1/p' "$dirs" | while IFS= read -r line; do
    printf '%s\n' "${line/#\$HOME/$home}"
  done
}
unlink_user_folders() {
  local targets link target home
  targets="$(wine_link_targets)"
  for link in "$WINEPREFIX"/drive_c/users/*/{Desktop,Documents,Downloads,Music,Pictures,Videos,Templates} \
      "$WINEPREFIX"/drive_c/users/*/"My "{Documents,Music,Pictures,Videos} \
      "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Templates; do
    [ -L "$link" ] || continue
    target="$(readlink -m "$link")"
    while IFS= read -r home; do
      case "$target/" in
        "$(readlink -m "$home")"/*)
          rm -f "$link" && mkdir -p "$link"
          break ;;
      esac
    done <<<"$targets"
  done
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver -w
      [ "$kind" != user ] && unlink_user_folders
      if [ "$kind" = test ]; then
        # Wine draws the windows' frames itself, as Windows would, since the
        # tests' X server has no window manager; screenshots show captions.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
        wineserver -w
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Wine may make the links again when it updates a prefix to a new version.
[ "$kind" != user ] && unlink_user_folders
# The tests' drive V:, an empty folder of the build tree, for the test that
# chooses a drive's root. Wine learns its drives as a session starts, so the
# drive is put in before any program runs.
if [ "$kind" = test ]; then
  mkdir -p "$here/build/win/tests/drive-v"
  ln -sfn "$here/build/win/tests/drive-v" "$WINEPREFIX/dosdevices/v:"
fi
[ "$#" -eq 0 ] && exit 0
exec wine "$@"
