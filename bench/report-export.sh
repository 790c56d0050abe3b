#!/usr/bin/env bash
# Whole-process runs of pelto-export on a survey of 1 000 000 samples without and with
# --report: what the survey statistics and the report page add to a plain export's time and
# memory, and the page's size. Two layouts of the same count: 5 long lines of 200 000 samples
# (the export benchmark's) and 250 lines of 4 000 (a field survey's shape, with a profile and a
# summary per line). Run from the repository root after a release build with Qt Gui/Svg;
# PELTO_BUILD names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${PELTO_BUILD:-build/release}
runs=${PELTO_RUNS:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
[[ -f "$bin/apps/pelto-report.so" ]] || { echo "no $bin/apps/pelto-report.so: a build with Qt Gui/Svg" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for layout in "5 200000" "250 4000"; do
  read -r lines per_line <<<"$layout"
  rec="$dir/survey.vnb"
  "$bin/tools/pelto-simulate" "$rec" --lines "$lines" --samples-per-line "$per_line" --frequencies 5 \
    --no-damage >/dev/null
  for output in plain --report; do
    extra=()
    [[ "$output" == --report ]] && extra=(--report)
    : > "$dir/walls"
    : > "$dir/cpus"
    for ((i = 0; i < runs; ++i)); do
      /usr/bin/time -o "$dir/time.txt" -f "%e %U %S %M" "$bin/apps/pelto-export" --survey gps-all --no-inversion \
        --quiet "${extra[@]}" "$rec" >/dev/null 2>&1
      read -r wall user system rss < "$dir/time.txt"
      echo "$wall" >> "$dir/walls"
      echo "$user + $system" | bc >> "$dir/cpus"
    done
    size=""
    [[ "$output" == --report ]] && size=", page $(stat -c %s "$dir/survey_report.html") bytes"
    echo "$lines lines x $per_line, $output: wall $(median < "$dir/walls") s, CPU $(median < "$dir/cpus") s" \
      "(median of $runs), peak RSS ${rss} kB$size"
  done
done
