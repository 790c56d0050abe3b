#!/usr/bin/env bash
# The demo's GeoPackage as scripts/demo.sh makes it and a GIS opens it: the demo recording
# exported with --survey gps-locked --gpkg, then ogrinfo -al -so must list the four layers in
# order, each in EPSG:32635 (the demo lies in UTM zone 35 N), with the samples' typed fields
# and every layer's spatial index. Arguments: pelto-simulate, pelto-export.
set -euo pipefail
simulate=$1
export_exe=$2
if ! command -v ogrinfo >/dev/null; then
  echo "ogrinfo is missing (scripts/setup.sh installs gdal-bin)"
  [[ -n "${CI:-}" ]] && exit 1
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$simulate" "$dir/demo.vnb" >/dev/null
"$export_exe" --survey gps-locked --gpkg --quiet "$dir/demo.vnb"
info=$(ogrinfo -al -so "$dir/demo.gpkg")
fail() {
  echo "$1"
  echo "$info"
  exit 1
}
layers=$(grep '^Layer name: ' <<<"$info" | cut -d' ' -f3 | tr '\n' ' ')
[[ "$layers" == "samples gps_fixes track lines " ]] || fail "layers: $layers"
# A layer's system ends its WKT; each of the four is the survey's zone.
[[ $(grep -c '^    ID\["EPSG",32635\]\]$' <<<"$info") == 4 ]] || fail "not every layer is in EPSG:32635"
for field in 'line: Integer(Int16)' 'sample: Integer' 'x: Real' 'i_1500hz_ppm: Real(Float32)' \
  'fit_error_pct: Real' 'flags: Integer'; do
  grep -qF "$field (" <<<"$info" || fail "no field $field"
done
# Every layer answers a spatial filter through its R-tree.
for layer in samples gps_fixes track lines; do
  ogrinfo -ro -q -sql "SELECT rtreecheck('rtree_${layer}_geom') AS checked" "$dir/demo.gpkg" | grep -q 'checked (String) = ok' ||
    fail "the R-tree of $layer"
done
echo "the demo's GeoPackage: $layers in EPSG:32635"
