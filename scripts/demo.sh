#!/usr/bin/env bash
# The main job: installs what is missing, builds the release preset, writes a demo recording with
# pelto-simulate and exports it with pelto-export --gpkg --report, headless (the window is built
# too where Qt is). The exporter prints the statistics, where the survey report went and the
# outcome; the files written are listed afterwards, the GeoPackage's layers with ogrinfo, and
# the report is opened in headless Chromium. The exit status is the exporter's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib-common.sh"
cd "$(pelto_root)"

pelto_step "scripts/setup.sh"
bash scripts/setup.sh

pelto_build_preset release --target pelto-simulate pelto-export
# The report module comes with pelto-export where Qt Gui and Svg are there; --report loads it.
report=()
[[ -f build/release/apps/pelto-report.so ]] && report=(--report)
# The window too, where Qt is there, so the README's window command works next.
if cmake --build --preset release --target help | grep -q 'pelto-exporter'; then
  cmake --build --preset release -j "$(pelto_jobs)" --target pelto-exporter
fi

simulate=build/release/tools/pelto-simulate
export_exe=build/release/apps/pelto-export
for exe in "$simulate" "$export_exe"; do
  [[ -x "$exe" ]] || pelto_die "$exe was not built"
done

# A fresh folder, so the listing at the end shows exactly what this run wrote.
demo_dir=build/demo
recording=$demo_dir/demo.vnb
rm -rf "$demo_dir"
mkdir -p "$demo_dir"

pelto_step "$simulate $recording"
"$simulate" "$recording"

pelto_step "$export_exe --survey gps-locked --gpkg ${report[*]} $recording"
status=0
"$export_exe" --survey gps-locked --gpkg "${report[@]}" "$recording" || status=$?

pelto_step "files in $demo_dir"
find "$demo_dir" -maxdepth 1 -type f -printf '%10s  %p\n' | sort -k2

# The GeoPackage as a GIS sees it: its four layers, each with its coordinate system (the demo
# survey lies in UTM zone 35 N, EPSG:32635) and typed fields.
geopackage=$demo_dir/demo.gpkg
if [[ -f "$geopackage" ]]; then
  pelto_step "ogrinfo -al -so $geopackage"
  command -v ogrinfo >/dev/null || pelto_die "ogrinfo is missing (scripts/setup.sh installs gdal-bin)"
  ogrinfo -al -so "$geopackage"
fi
# The survey report as a browser shows it: rendered to a PNG beside it, with its sections.
page=$demo_dir/demo_report.html
if [[ -f "$page" ]]; then
  pelto_step "tools/check-report-browser.sh $page"
  check=0
  bash tools/check-report-browser.sh "$page" "$demo_dir/demo_report.png" --inversion || check=$?
  (( check == 0 || check == 77 )) || pelto_die "the report does not render as it should"
fi
echo "pelto-export exit status: $status"
exit "$status"
