#!/usr/bin/env bash
# The test suite's run of one fuzz program: every seed of its corpus once,
# then mutations of them for a few seconds. New inputs go to a scratch folder,
# never into the repository; a crashing input is kept in ARTIFACT_DIR.
# Usage: run_corpus.sh PROGRAM CORPUS_DIR SECONDS ARTIFACT_DIR
set -u
program=$1 corpus=$2 seconds=$3 artifacts=$4
if [ ! -x "$program" ]; then
  echo "run_corpus.sh: $program is not built" >&2
  exit 1
fi
mkdir -p "$artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/miraxo-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$scratch" "$corpus"
