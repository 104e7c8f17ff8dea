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

# Each user folder that Wine made a link (into $HOME, or its XDG folders)
# becomes an empty folder: Desktop and Documents, and deeper ones such as
# AppData/Roaming/Microsoft/Windows/Templates.
unlink_user_folders() {
  find "$WINEPREFIX/drive_c/users" -type l 2>/dev/null | while IFS= read -r link; do
    rm -f "$link" && mkdir -p "$link"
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
