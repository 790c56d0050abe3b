#!/usr/bin/env bash
# Whole-process run of pelto-export on generated dead-reckoning recordings of two sizes:
# prints samples per second and peak memory, to show the memory does not grow with the
# recording. Run from the repository root after a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for per_line in 20000 200000; do
  rec="$dir/survey-$per_line.vnb"
  "$bin/tools/pelto-simulate" "$rec" --lines 5 --samples-per-line "$per_line" --frequencies 4 \
    --layout plain --no-damage >/dev/null
  /usr/bin/time -v "$bin/apps/pelto-export" --survey dead-reckoning --no-inversion --quiet "$rec" 2> "$dir/time.txt"
  samples=$((5 * per_line))
  wall=$(grep 'Elapsed (wall clock)' "$dir/time.txt" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$dir/time.txt" | awk '{print $NF}')
  size=$(stat -c %s "$rec")
  echo "$samples samples, $size bytes: wall $wall, peak RSS ${rss} kB"
done
