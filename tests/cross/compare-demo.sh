#!/usr/bin/env bash
# The Windows exporter under Wine gives the Linux exporter's bytes: every file (and the
# standard output) of its exports of the demo recording, compared byte for byte with cmp.
# Both export the recording the Linux pelto-simulate writes (the simulator's readings come
# through the C library's mathematics too, so its recording is not the same on both
# systems, and it is not under test here). The one exception is the inversion's
# columns: the inverter steps through exp and log of the system's C library, whose last bits
# differ between glibc and MinGW's, so a value that lies on a rounding boundary of its five
# printed digits may end one unit apart. Those columns must agree to that unit, and every
# other byte of the sample file must be the same.
#
#   compare-demo.sh WINE_RUN EXPORT_EXE LINUX_BUILD_DIR
# Exit 77 (skipped) when the Linux build is missing, except under CI, where that fails.
set -euo pipefail
wine_run=$1 export_exe=$2 linux_build=$3
linux_simulate=$linux_build/tools/pelto-simulate
linux_export=$linux_build/apps/pelto-export

if [[ ! -x "$linux_simulate" || ! -x "$linux_export" ]]; then
  echo "no Linux build at $linux_build (cmake --preset release && cmake --build --preset release)"
  [[ -n "${CI:-}" ]] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"

failed=0
same() {
  if cmp "$1" "$2"; then
    echo "same: ${1#"$work"/linux/}"
  else
    failed=1
  fi
}

"$linux_simulate" "$work/linux/demo.vnb" >"$work/linux/simulate.txt"

# Like `same` for a sample file with the inversion: the inversion's columns (R_Layer*,
# T_Layer*, FitError) may differ by one unit of their last printed digit.
same_but_inversion_digit() {
  cmp -s "$1" "$2" && { echo "same: ${1#"$work"/linux/}"; return; }
  if awk -F, -v name="${1##*/}" '
    FNR == 1 { file++ }
    file == 1 { a[FNR] = $0; next }
    FNR == 2 { for (k = 1; k <= NF; k++) inv[k] = ($k ~ /^(R_Layer|T_Layer|FitError)/) }
    a[FNR] == $0 { next }
    {
      n = split(a[FNR], x, ",")
      if (n != NF) { print name ": line " FNR " has " n " fields on Linux, " NF " on Windows"; bad = 1; next }
      for (k = 1; k <= NF; k++) {
        if (x[k] == $k) continue
        d = x[k] - $k; if (d < 0) d = -d
        m = x[k] + 0; if (m < 0) m = -m
        if (!inv[k] || d > 1.5e-4 * m) { print name ": line " FNR " field " k ": " x[k] " / " $k; bad = 1 }
        else print name ": line " FNR " field " k ": " x[k] " / " $k " (last digit of the inversion)"
      }
    }
    END { exit bad }' "$1" "$2"; then
    echo "same but the last digit of an inversion value: ${1#"$work"/linux/}"
  else
    failed=1
  fi
}

export_both() {
  local name=$1
  shift
  rm -f "$work"/{linux,windows}/demo_*.csv
  cp "$work/linux/demo.vnb" "$work/windows/demo.vnb"
  (cd "$work/linux" && "$linux_export" "$@" demo.vnb >"stdout-$name.txt")
  (cd "$work/windows" && "$wine_run" "$export_exe" "$@" demo.vnb >"stdout-$name.txt")
  same "$work/linux/stdout-$name.txt" "$work/windows/stdout-$name.txt"
  local file count=0
  for file in "$work"/linux/demo_*.csv; do
    if [[ "$file" == *inv.csv ]]; then
      same_but_inversion_digit "$file" "$work/windows/${file##*/}"
    else
      same "$file" "$work/windows/${file##*/}"
    fi
    count=$((count + 1))
  done
  local windows_count
  windows_count=$(find "$work/windows" -name 'demo_*.csv' | wc -l)
  if ((count == 0 || windows_count != count)); then
    echo "$name: $count files from Linux, $windows_count from Windows"
    failed=1
  fi
}

export_both gps-locked --survey gps-locked
export_both conductivity-debug --survey gps-all --conductivity --no-inversion --debug
export_both dead-reckoning --survey dead-reckoning --conductivity --no-inversion --info-line none
exit "$failed"
