#!/usr/bin/env bash
# Fuzzes the export for a bounded time.
#
#   scripts/fuzz.sh [SECONDS [TARGET]]  one target, by default export for 600 s; FUZZ_JOBS=N
#                                       runs N jobs in libFuzzer's fork mode
#   scripts/fuzz.sh --ci SECONDS        every target at once, one job each, for SECONDS; prints
#                                       each one's final stats and fails when any of them crashed
#
# Targets: export (an options byte, then the recording; the inversion included), export-em
# (the same with the inversion off: many more inputs per second), frames (well-formed packets
# with arbitrary fields, built by the recording writer). Corpora are kept in
# fuzz/corpus/TARGET, seeded with recordings from pelto-simulate when the release build has
# it; a crashing input is written to fuzz/artifacts/TARGET-crash-*.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib-common.sh"
cd "$(pelto_root)"

targets=(export export-em frames)
ci=0
if [[ "${1:-}" == "--ci" ]]; then
  (( $# == 2 )) || pelto_die "usage: scripts/fuzz.sh --ci SECONDS"
  ci=1
  seconds=$2
  run=("${targets[@]}")
else
  seconds="${1:-600}"
  run=("${2:-export}")
  [[ " ${targets[*]} " == *" ${run[0]} "* ]] || pelto_die "unknown target ${run[0]} (${targets[*]})"
fi
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || pelto_die "SECONDS must be a positive whole number, not '$seconds'"
jobs="${FUZZ_JOBS:-1}"
# A sanitizer report names the place it comes from.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

binary() { printf 'build/fuzz/fuzz/pelto_fuzz_%s\n' "${1//-/_}"; }

pelto_step "scripts/setup.sh --fuzz"
bash scripts/setup.sh --fuzz
build_targets=()
for t in "${run[@]}"; do build_targets+=("$(basename "$(binary "$t")")"); done
pelto_build_preset fuzz --target "${build_targets[@]}"

# Corpora of an earlier layout lay directly in fuzz/corpus; they belong to export.
mkdir -p fuzz/corpus/export fuzz/artifacts
find fuzz/corpus -maxdepth 1 -type f -exec mv -t fuzz/corpus/export {} +

# The raw targets start from simulated recordings behind three options bytes: GPS-locked; GPS
# export-all with conductivity; dead reckoning with inversion, conductivity, geology filter
# and latitude/longitude.
simulate=build/release/tools/pelto-simulate
seed_corpus() {
  local corpus=$1 tmp
  mkdir -p "$corpus"
  [[ -x "$simulate" && -z "$(ls -A "$corpus")" ]] || return 0
  tmp=$(mktemp --suffix=.vnb)
  for seed in 1 2 3; do
    "$simulate" "$tmp" --seed "$seed" --lines 2 --samples-per-line 20 >/dev/null
    { printf '\x01'; cat "$tmp"; } >"$corpus/sim-$seed"
    { printf '\x25'; cat "$tmp"; } >"$corpus/sim-all-$seed"
    { printf '\x1e'; cat "$tmp"; } >"$corpus/sim-dr-$seed"
  done
  rm -f "$tmp"
}

args_for() {
  printf '%s\n' "fuzz/corpus/$1" "-artifact_prefix=fuzz/artifacts/$1-" "-max_total_time=$seconds" \
    -max_len=65536 -timeout=10 -print_final_stats=1
}

for t in "${run[@]}"; do
  if [[ "$t" == frames ]]; then mkdir -p fuzz/corpus/frames; else seed_corpus "fuzz/corpus/$t"; fi
done

if (( ! ci )); then
  mapfile -t args < <(args_for "${run[0]}")
  # Several jobs run in libFuzzer's fork mode; one job runs in this process.
  if (( jobs > 1 )); then args+=("-fork=$jobs"); fi
  pelto_step "$(binary "${run[0]}") for $seconds s"
  exec "$(binary "${run[0]}")" "${args[@]}"
fi

# All targets at once, so the budget is the wall time whatever the cores.
logs=build/fuzz/logs
mkdir -p "$logs"
pelto_step "fuzzing ${run[*]} for $seconds s"
pids=()
for t in "${run[@]}"; do
  mapfile -t args < <(args_for "$t")
  "$(binary "$t")" "${args[@]}" >"$logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!run[@]}"; do
  t=${run[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  log="$logs/$t.log"
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  if (( status == 0 )) && [[ -n "$units" && -n "$took" ]]; then
    printf 'fuzz: %-9s %s inputs in %s s, %s exec/s, %s new in corpus\n' "$t" "$units" "$took" \
      "$(( units / (took > 0 ? took : 1) ))" "${added:-0}"
    continue
  fi
  failed+=("$t")
  printf '\nfuzz: %s failed (exit %s); the end of %s:\n' "$t" "$status" "$log"
  tail -n 80 "$log"
  artifact=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -n 1)
  if [[ -n "$artifact" ]]; then
    printf 'fuzz: %s: input %s; run it again with: %s %s\n' "$t" "$artifact" "$(binary "$t")" "$artifact"
  else
    printf 'fuzz: %s: no input written (see the log above)\n' "$t"
  fi
done
(( ${#failed[@]} == 0 )) || pelto_die "fuzzing found a fault in: ${failed[*]}"
