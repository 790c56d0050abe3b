#!/usr/bin/env bash
# What the survey view costs the window's export: whole-process runs of pelto-survey-view-run
# on a large simulated survey, the run alone (plain), through the window's worker with its
# survey statistics (worker) and with the survey view shown and drawing (view), alternated
# REPEATS times; the median export time of each, the ratios, peak memory, and a byte-for-byte
# comparison of the files.
#   bench/survey-view.sh [SAMPLES (1000000)] [REPEATS (5)] [--inversion]
# Run from the repository root after a release build (PELTO_BUILD_DIR to use another).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${PELTO_BUILD_DIR:-build/release}
samples=${1:-1000000}
repeats=${2:-5}
inversion=${3:-}
lines=20
per_line=$(((samples + lines - 1) / lines))
samples=$((lines * per_line))
run="$bin/bench/pelto-survey-view-run"
[[ -x "$run" ]] || { echo "survey-view: $run is missing (needs Qt 6 Widgets, Gui and Svg)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bin/tools/pelto-simulate" "$dir/survey.vnb" --lines "$lines" --samples-per-line "$per_line" \
  --frequencies 5 >/dev/null

modes=(plain worker view)
for mode in "${modes[@]}"; do
  mkdir -p "$dir/$mode"
  ln -s "$dir/survey.vnb" "$dir/$mode/survey.vnb"
  : > "$dir/$mode.times"
done
for ((r = 1; r <= repeats; r++)); do
  for mode in "${modes[@]}"; do
    QT_QPA_PLATFORM=offscreen /usr/bin/time -o "$dir/time.txt" -f "%e %M" \
      "$run" "$dir/$mode/survey.vnb" "$mode" $inversion > "$dir/out.txt"
    read -r wall rss < "$dir/time.txt"
    export_s=$(awk '{print $3}' "$dir/out.txt")
    echo "$export_s $wall $rss" >> "$dir/$mode.times"
    echo "run $r: $(cat "$dir/out.txt"); process ${wall} s, peak RSS ${rss} kB"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A med
for mode in "${modes[@]}"; do
  med[$mode]=$(awk '{print $1}' "$dir/$mode.times" | median)
  rss=$(awk '{print $3}' "$dir/$mode.times" | sort -n | tail -1)
  awk -v m="$mode" -v s="${med[$mode]}" -v k="$samples" -v r="$rss" \
    'BEGIN { printf "%-6s %8d samples: median export %6.3f s (%9.0f samples/s), peak RSS %d kB\n", m, k, s, k / s, r }'
done
awk -v p="${med[plain]}" -v w="${med[worker]}" -v v="${med[view]}" 'BEGIN {
  printf "survey statistics (worker vs plain): %+.1f %%\n", (w / p - 1) * 100
  printf "survey view open (view vs worker):   %+.1f %%\n", (v / w - 1) * 100 }'
for f in "$dir/plain"/*.csv; do
  for mode in worker view; do
    cmp -s "$f" "$dir/$mode/$(basename "$f")" || { echo "DIFFERENT: $mode $(basename "$f")"; exit 1; }
  done
done
echo "files identical in the three modes"
