#!/usr/bin/env bash
# Creates a fresh wine prefix for one test run (create) or removes it afterwards (remove).
set -u
action="$1"
prefix="$2"
wine="${MIRAXO_WINE:-/usr/lib/wine/wine64}"
server="$(dirname "$wine")/wineserver"
if [ ! -x "$wine" ]; then
  echo "SKIPPED: $wine not found; run scripts/setup.sh windows"
  exit 77
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all
case "$action" in
  create)
    [ -x "$server" ] && "$server" -k 2>/dev/null
    rm -rf "$prefix"
    "$wine" wineboot --init >/dev/null 2>&1
    [ -x "$server" ] && "$server" -w
    if [ ! -f "$prefix/system.reg" ]; then
      echo "wineboot did not create $prefix"
      exit 1
    fi
    ;;
  remove)
    [ -x "$server" ] && "$server" -k 2>/dev/null
    rm -rf "$prefix"
    ;;
esac
exit 0
