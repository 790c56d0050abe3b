#!/usr/bin/env bash
# Rewrites the expected files of the golden corpus (tests/golden/<case>/expected/) from the
# release build's pelto-export, so that a change of output is reviewed as a diff. The
# recordings themselves are committed bytes and are never regenerated here.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib-common.sh"
cd "$(pelto_root)"

pelto_build_preset release --target pelto-export
exporter=$(pwd)/build/release/apps/pelto-export

for dir in tests/golden/*/; do
  case_name=$(basename "$dir")
  work=$(mktemp -d)
  cp "$dir/recording.vnb" "$work/recording.vnb"
  mapfile -t args < "$dir/args"
  status=0
  (cd "$work" && LC_ALL=C.UTF-8 "$exporter" --summary "${args[@]}" recording.vnb > stdout.txt 2> stderr.txt) || status=$?
  echo "$status" > "$work/status.txt"
  # Paths in the summary differ from machine to machine: keep the file names only.
  sed -i "s#$work/##g" "$work/stdout.txt" "$work/stderr.txt"
  rm -rf "$dir/expected"
  mkdir -p "$dir/expected"
  for f in "$work"/*; do
    [[ "$(basename "$f")" == recording.vnb ]] && continue
    cp "$f" "$dir/expected/"
  done
  rm -rf "$work"
  echo "golden: $case_name ($(ls "$dir/expected" | wc -l) files, exit $status)"
done
