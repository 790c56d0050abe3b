#!/usr/bin/env bash
# Whole-process runs of pelto-export with the default inversion (3 layers, every sample from
# the starting model) on a simulated survey with 5 frequencies: one worker against every core
# (or --jobs given as the second argument), with wall time, samples per second, speed-up and
# peak memory, and a byte-for-byte comparison of the files.
#   bench/parallel-export.sh [SAMPLES (100000)] [JOBS (nproc)]
# Run from the repository root after a release build (PELTO_BUILD_DIR to use another).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${PELTO_BUILD_DIR:-build/release}
samples=${1:-100000}
jobs=${2:-$(nproc)}
lines=10
per_line=$(((samples + lines - 1) / lines))
samples=$((lines * per_line))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bin/tools/pelto-simulate" "$dir/survey.vnb" --lines "$lines" --samples-per-line "$per_line" \
  --frequencies 5 >/dev/null

declare -A wall_of
for n in 1 "$jobs"; do
  mkdir -p "$dir/j$n"
  ln -s "$dir/survey.vnb" "$dir/j$n/survey.vnb"
  /usr/bin/time -v "$bin/apps/pelto-export" --survey gps-all --quiet --jobs "$n" "$dir/j$n/survey.vnb" \
    >/dev/null 2> "$dir/time-$n.txt"
  wall=$(grep 'Elapsed (wall clock)' "$dir/time-$n.txt" | awk '{print $NF}')
  seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  rss=$(grep 'Maximum resident set size' "$dir/time-$n.txt" | awk '{print $NF}')
  cpu=$(grep 'Percent of CPU' "$dir/time-$n.txt" | awk '{print $NF}')
  wall_of[$n]=$seconds
  awk -v n="$n" -v s="$seconds" -v k="$samples" -v r="$rss" -v c="$cpu" \
    'BEGIN { printf "--jobs %-3s %8d samples: %7.2f s wall, %9.0f samples/s, CPU %s, peak RSS %d kB\n", n, k, s, k / s, c, r }'
done
awk -v a="${wall_of[1]}" -v b="${wall_of[$jobs]}" -v n="$jobs" \
  'BEGIN { printf "speed-up with %d jobs: %.2f (%.2f per job)\n", n, a / b, a / b / n }'
for f in "$dir/j1"/*.csv; do
  cmp -s "$f" "$dir/j$jobs/$(basename "$f")" || { echo "DIFFERENT: $(basename "$f")"; exit 1; }
done
echo "files identical"
