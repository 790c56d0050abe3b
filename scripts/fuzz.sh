#!/usr/bin/env bash
# Fuzzes both export passes for a bounded time: scripts/fuzz.sh [SECONDS] (default 600).
# Seeds the corpus with recordings from pelto-simulate when the release build has it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
jobs="${FUZZ_JOBS:-1}"

bash scripts/setup.sh --fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target pelto_fuzz_export -j "$(nproc)"

corpus=fuzz/corpus
mkdir -p "$corpus" fuzz/artifacts
simulate=build/release/tools/pelto-simulate
if [ -x "$simulate" ] && [ -z "$(ls -A "$corpus")" ]; then
  for seed in 1 2 3; do
    tmp=$(mktemp --suffix=.vnb)
    "$simulate" "$tmp" --seed "$seed" --lines 2 --samples-per-line 20 >/dev/null
    # Leading option byte, then the recording.
    { printf '\x01'; cat "$tmp"; } > "$corpus/sim-$seed"
    { printf '\x1e'; cat "$tmp"; } > "$corpus/sim-dr-$seed"
    rm -f "$tmp"
  done
fi

args=("$corpus" -artifact_prefix=fuzz/artifacts/ -max_total_time="$seconds" -max_len=65536 -timeout=10
      -print_final_stats=1)
# Several jobs run in fork mode and log to fuzz-N.log; one job runs in this process.
if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs"); fi
exec build/fuzz/fuzz/pelto_fuzz_export "${args[@]}"
