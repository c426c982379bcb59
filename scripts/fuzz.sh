#!/usr/bin/env bash
# Builds the fuzz programs (clang, libFuzzer, ASan + UBSan; the `fuzz` preset)
# and runs each for a given time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
#   FUZZ_JOBS=2 scripts/fuzz.sh 600           two programs at a time
#
# TARGET is a program name with or without its fuzz_ prefix
# (refcore_http_head). Each run starts from the seeds in fuzz/corpus/TARGET
# and from what earlier runs found, kept in build/fuzz/corpus/TARGET;
# crashing inputs land in build/fuzz/artifacts/TARGET/ and the output in
# build/fuzz/logs/TARGET.log. A summary line per program is printed at the
# end; the exit code is 1 when any program failed.
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/setup.sh" fuzz

seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
jobs=${FUZZ_JOBS:-1}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset fuzz "${launcher[@]}" >/dev/null
cmake --build --preset fuzz

out=build/fuzz
targets=()
if [ $# -eq 0 ]; then
  for f in "$out"/bin/fuzz_*; do targets+=("$(basename "$f")"); done
else
  for t in "$@"; do targets+=("fuzz_${t#fuzz_}"); done
fi
for t in "${targets[@]}"; do
  if [ ! -x "$out/bin/$t" ]; then
    echo "fuzz.sh: no fuzz program $t (see fuzz/targets.cmake)" >&2
    exit 2
  fi
done

run_one() {
  local t=$1 name=${1#fuzz_} root
  root=$(pwd)
  local corpus="$root/$out/corpus/$name" artifacts="$root/$out/artifacts/$name" log="$root/$out/logs/$name.log"
  local work="$root/$out/work/$name"
  rm -rf "$work"
  mkdir -p "$corpus" "$artifacts" "$out/logs" "$work"
  local before
  before=$(find "$corpus" -type f | wc -l)
  local status=0
  # Each program runs in a folder of its own: some write scratch files there.
  (cd "$work" && "$root/$out/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$name") >"$log" 2>&1 ||
    status=$?
  local after execs rate cov seeds
  after=$(find "$corpus" -type f | wc -l)
  seeds=$(find "$root/fuzz/corpus/$name" -type f | wc -l)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  local verdict=ok
  if [ "$status" -ne 0 ]; then verdict="FAILED (exit $status, see $log and $artifacts/)"; fi
  printf '%-26s %s  execs=%s  exec/s=%s  edges=%s  seeds=%s  found %s -> %s\n' "$name" "$verdict" \
    "${execs:-?}" "${rate:-?}" "${cov:-?}" "$seeds" "$before" "$after"
  return "$status"
}

failed=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$t" >>"$summary" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
sort "$summary"
exit "$failed"
