#!/usr/bin/env bash
# Opens a survey report in a real browser: headless Chromium renders it to a PNG, which must
# not be blank (enough pixels that are neither the page's white nor one flat colour), and its
# DOM must hold every section and picture the page promises, by element id.
#
#   tools/check-report-browser.sh REPORT.html [PNG] [--inversion]
#   tools/check-report-browser.sh --demo PELTO-SIMULATE PELTO-EXPORT FOLDER
#
# --demo writes the demo recording into FOLDER, exports it with --report and checks its page
# (with the inversion sections). Exit status 77 when Chromium is not installed (Debian:
# chromium; scripts/setup.sh installs it), for ctest to count the check as skipped.
set -euo pipefail

browser=""
for candidate in chromium chromium-browser google-chrome; do
  if command -v "$candidate" >/dev/null 2>&1; then browser=$candidate; break; fi
done
if [[ -z "$browser" ]]; then
  echo "check-report-browser: no Chromium here (Debian: apt-get install chromium); skipped"
  exit 77
fi
command -v python3 >/dev/null || { echo "check-report-browser: python3 is missing" >&2; exit 1; }

if [[ "${1:-}" == "--demo" ]]; then
  (( $# == 4 )) || { echo "usage: $0 --demo PELTO-SIMULATE PELTO-EXPORT FOLDER" >&2; exit 2; }
  simulate=$2 export_exe=$3 folder=$4
  mkdir -p "$folder"
  rm -f "$folder"/demo*
  "$simulate" "$folder/demo.vnb" >/dev/null
  if ! "$export_exe" --quiet --survey gps-locked --report "$folder/demo.vnb" >"$folder/export.log" 2>&1; then
    cat "$folder/export.log" >&2
    exit 1
  fi
  exec "$0" "$folder/demo_report.html" "$folder/demo_report.png" --inversion
fi

report=${1:?usage: $0 REPORT.html [PNG] [--inversion]}
png=${2:-${report%.html}.png}
inversion=${3:-}
[[ -f "$report" ]] || { echo "check-report-browser: no $report" >&2; exit 1; }
url="file://$(cd "$(dirname "$report")" && pwd)/$(basename "$report")"

# A profile of its own for each run, so checks side by side never share one.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
run_browser() {
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$profile" "$@" 2>/dev/null
}

run_browser --window-size=1200,2400 --screenshot="$png" "$url" >/dev/null
[[ -s "$png" ]] || { echo "check-report-browser: $browser wrote no $png" >&2; exit 1; }
dom=$(run_browser --dump-dom "$url")

status=0
expected=(facts quality channels lines maps map-channel-0 map-gps-quality map-speed profiles profile-line-1
          histograms)
[[ "$inversion" == "--inversion" ]] && expected+=(sections section-line-1)
for id in "${expected[@]}"; do
  if ! grep -q "id=\"$id\"" <<<"$dom"; then
    echo "check-report-browser: the page has no element with id $id" >&2
    status=1
  fi
done
# The pictures are in the DOM as SVG, not as failed loads.
svgs=$({ grep -o '<svg' <<<"$dom" || true; } | wc -l)
(( svgs >= 5 )) || { echo "check-report-browser: only $svgs pictures in the page" >&2; status=1; }

# Not blank: the PNG's pixels, read with Python's zlib (no imaging library needed).
python3 - "$png" <<'PY' || status=1
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat, width, height, kind = 8, b"", 0, 0, 0
while pos < len(data):
    size, tag = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if tag == b"IHDR":
        width, height, depth, kind = struct.unpack(">IIBB", body[:10])
        assert depth == 8 and kind in (2, 6), "an 8-bit RGB or RGBA PNG"
    elif tag == b"IDAT":
        idat += body
    pos += 12 + size
channels = 4 if kind == 6 else 3
raw = zlib.decompress(idat)
stride = width * channels
rows, previous, at = [], bytearray(stride), 0
for _ in range(height):
    filter_type, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
    at += 1 + stride
    for i in range(stride):
        left = line[i - channels] if i >= channels else 0
        up = previous[i]
        corner = previous[i - channels] if i >= channels else 0
        if filter_type == 1: line[i] = (line[i] + left) & 255
        elif filter_type == 2: line[i] = (line[i] + up) & 255
        elif filter_type == 3: line[i] = (line[i] + (left + up) // 2) & 255
        elif filter_type == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
    rows.append(bytes(line))
    previous = line
colours, inked = set(), 0
for line in rows[::4]:
    for x in range(0, stride, channels * 4):
        pixel = line[x:x + 3]
        colours.add(pixel)
        if pixel != b"\xff\xff\xff": inked += 1
sampled = len(rows[::4]) * len(range(0, stride, channels * 4))
share = inked / sampled
print(f"check-report-browser: {width}x{height} PNG, {100 * share:.1f} % of it drawn, {len(colours)} colours")
if share < 0.03 or len(colours) < 16:
    sys.exit("check-report-browser: the rendered page is blank")
PY
if (( status == 0 )); then
  echo "check-report-browser: $report renders in $browser with every section ($svgs pictures)"
fi
exit "$status"
