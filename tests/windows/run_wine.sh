#!/usr/bin/env bash
# Runs one cross-built program under wine, in the prefix that the wine_prefix fixture created,
# with a private temporary folder (MIRAXO_TEST_TMP, as a Windows path) as working directory.
# Exits with 77 (ctest's skip) when wine is missing.
set -u
wine="${MIRAXO_WINE:-/usr/lib/wine/wine64}"
if [ ! -x "$wine" ]; then
  echo "SKIPPED: $wine not found; run scripts/setup.sh windows"
  exit 77
fi
prefix="$1"
shift
if [ ! -f "$prefix/system.reg" ]; then
  echo "SKIPPED: no wine prefix at $prefix (the wine_prefix fixture did not run)"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/miraxo-wine.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Wine maps drive Z: to the Unix root.
export WINEPREFIX="$prefix" WINEDEBUG=-all MIRAXO_TEST_TMP="Z:${tmp//\//\\}"
cd "$tmp" || exit 1
# The program's output goes through a file: wine's service processes, started by the first
# program that needs them, inherit its output and outlive it, and ctest would wait for them
# to close a pipe.
"$wine" "$@" >"$tmp/output" 2>&1 </dev/null
status=$?
cat "$tmp/output"
exit $status
