#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Pass a preset name
# (default, ci or asan) to choose the build; extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/setup.sh"
scripts/check_format.sh
preset="${1:-default}"
shift || true
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j2
ctest --preset "$preset" -j2 "$@"
