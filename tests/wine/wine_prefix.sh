#!/bin/sh
# A throwaway wine prefix for the tests under wine.
#   wine_prefix.sh make DIRECTORY    a new prefix (about 10 s) and a wineserver that stays
#   wine_prefix.sh remove DIRECTORY  every wine process of the prefix ended, prefix deleted
# A wineserver ends a few seconds after its last process, and a program started just as
# it ends loses its connection ("recvmsg: Connection reset by peer"): the tests, which
# start programs all the time and side by side, share one server that stays until the
# prefix is removed.
set -eu
export WINEPREFIX="$2"
export WINEDEBUG=-all
# No Mono or Gecko installers, and no menu entries in the home directory.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
case "$1" in
  make)
    # Now and then the first start fails at once ("could not load kernel32.dll"): the
    # prefix is made afresh, three times at most.
    attempt=1
    until rm -rf "$WINEPREFIX" && wineboot -i && wineserver -w && test -f "$WINEPREFIX/system.reg"; do
      wineserver -k 2>/dev/null || true
      [ "$attempt" -lt 3 ] || { echo "wine_prefix.sh: no prefix made in $attempt attempts" >&2; exit 1; }
      echo "wine_prefix.sh: the prefix was not made (attempt $attempt), trying again" >&2
      attempt=$((attempt + 1))
    done
    # The server and the session's own processes (services, devices, the desktop) are
    # started here with no output of any test's, which would otherwise stay open for them.
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    ;;
  remove)
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 make|remove DIRECTORY" >&2
    exit 2
    ;;
esac
