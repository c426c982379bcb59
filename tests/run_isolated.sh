#!/usr/bin/env bash
# Runs one test program with a private home and XDG folders, offscreen Qt,
# and removes them afterwards.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/miraxo-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/runtime" "$tmp/cache" "$tmp/data" "$tmp/config"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_CACHE_HOME="$tmp/cache" \
       XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" QT_QPA_PLATFORM=offscreen \
       MIRAXO_TEST_TMP="$tmp"
cd "$tmp" || exit 1
"$@"
