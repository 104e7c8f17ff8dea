#!/usr/bin/env bash
# Runs a Windows program under Wine. Without WINEPREFIX set, it runs in the
# tests' own prefix in the build tree, whose user folders (Desktop, Documents
# and the like) are empty folders of its own rather than links into $HOME,
# so that no test can reach the files of the user who runs it.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
test_prefix="$here/build/win/test-prefix"
export WINEPREFIX="${WINEPREFIX:-$test_prefix}"
sandboxed=0
[ "$WINEPREFIX" = "$test_prefix" ] && sandboxed=1
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver -w
      if [ "$sandboxed" = 1 ]; then
        for link in "$WINEPREFIX"/drive_c/users/*/*; do
          if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
        done
        # Wine draws the windows' frames itself, as Windows would, since the
        # tests' X server has no window manager; screenshots show captions.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
        wineserver -w
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
