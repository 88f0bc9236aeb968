#!/bin/sh
# A throwaway wine prefix for the tests under wine.
#   wine_prefix.sh make DIRECTORY    a new prefix (about 10 s), its wineserver gone again
#   wine_prefix.sh remove DIRECTORY  every wine process of the prefix ended, prefix deleted
set -eu
export WINEPREFIX="$2"
export WINEDEBUG=-all
# No Mono or Gecko installers, and no menu entries in the home directory.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
case "$1" in
  make)
    rm -rf "$WINEPREFIX"
    wineboot -i
    wineserver -w
    test -f "$WINEPREFIX/system.reg"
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
