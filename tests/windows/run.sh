#!/usr/bin/env bash
# Cross-builds the Windows parts and runs their tests under wine (ctest label "windows").
# Skips, saying why, when the cross compiler or wine is missing (scripts/setup.sh windows
# installs both). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "windows tests skipped: x86_64-w64-mingw32-g++-posix not found (scripts/setup.sh windows)"
  exit 0
fi
if [ ! -x "${MIRAXO_WINE:-/usr/lib/wine/wine64}" ]; then
  echo "windows tests skipped: ${MIRAXO_WINE:-/usr/lib/wine/wine64} not found (scripts/setup.sh windows)"
  exit 0
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake --preset windows "${launcher[@]}" >/dev/null
cmake --build --preset windows -j2
ctest --preset windows -j2 "$@"
