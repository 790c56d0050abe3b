#!/usr/bin/env bash
# The Windows programs under Wine give the Linux programs' bytes: the simulator's demo
# recording, and every file (and the standard output) of the exports of that recording,
# compared byte for byte with cmp. No tolerance: every value that reaches a file is computed
# from IEEE basic operations only (libs/bitmath), so both systems round alike.
#
#   compare-demo.sh WINE_RUN EXPORT_EXE SIMULATE_EXE LINUX_BUILD_DIR
# Exit 77 (skipped) when the Linux build is missing, except under CI, where that fails.
set -euo pipefail
wine_run=$1 export_exe=$2 simulate_exe=$3 linux_build=$4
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
(cd "$work/windows" && "$wine_run" "$simulate_exe" demo.vnb >simulate.txt)
same "$work/linux/demo.vnb" "$work/windows/demo.vnb"

# Both export the Linux recording, so that a difference in the exporter shows as such even
# when the recordings differ too.
cp "$work/linux/demo.vnb" "$work/windows/demo.vnb"

export_both() {
  local name=$1
  shift
  rm -f "$work"/{linux,windows}/demo_*.csv
  (cd "$work/linux" && "$linux_export" "$@" demo.vnb >"stdout-$name.txt")
  (cd "$work/windows" && "$wine_run" "$export_exe" "$@" demo.vnb >"stdout-$name.txt")
  same "$work/linux/stdout-$name.txt" "$work/windows/stdout-$name.txt"
  local file count=0
  for file in "$work"/linux/demo_*.csv; do
    same "$file" "$work/windows/${file##*/}"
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
export_both half-space --survey gps-all --conductivity --conductivity-method half-space --no-inversion
export_both inversion-magnetic --survey gps-all --layers 4 --magnetic
exit "$failed"
