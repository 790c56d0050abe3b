#!/usr/bin/env bash
# Saves pictures of the desktop window in its three shapes as PNG files:
#   window-gps-narrow.png       GPS survey, without the configuration group
#   window-dead-reckoning.png   dead reckoning, the line grid with its walking-pattern picture
#                               and the two options the logo reveals
#   window-inversion-wide.png   GPS survey with the inversion model, a recording chosen
#
# usage: tools/window-screenshots.sh [--xvfb | --offscreen] [OUTPUT_FOLDER]   (default docs/)
#
# The pictures come from pelto_window_shots, which drives the real window with its settings
# kept in a temporary folder (the user's own are left alone). It is built in PELTO_BUILD_DIR
# (default build/release, configured with the release preset when missing). The window is
# shown under Xvfb when it is installed, else on Qt's offscreen platform; both draw the same
# window contents.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../scripts/lib-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib-common.sh"
root=$(pelto_root)

mode=auto
out=""
for arg in "$@"; do
  case "$arg" in
    --xvfb) mode=xvfb ;;
    --offscreen) mode=offscreen ;;
    -h | --help)
      sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*) pelto_die "unknown option $arg" ;;
    *) out=$arg ;;
  esac
done
out=${out:-$root/docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)

build=${PELTO_BUILD_DIR:-$root/build/release}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  if [[ "$build" == "$root/build/release" ]]; then
    (cd "$root" && cmake --preset release)
  else
    cmake -S "$root" -B "$build"
  fi
fi
pelto_step "building pelto_window_shots in $build"
cmake --build "$build" --target pelto_window_shots -j "$(pelto_jobs)" ||
  pelto_die "pelto_window_shots did not build: it needs Qt 6 Widgets and Test (qt6-base-dev) and PELTO_BUILD_TESTS=ON"
shots="$build/tests/window/pelto_window_shots"
[[ -x "$shots" ]] || pelto_die "$shots is missing: is Qt 6 (qt6-base-dev) installed?"

have_xvfb() { command -v xvfb-run >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1; }
if [[ "$mode" == auto ]]; then
  if have_xvfb; then
    mode=xvfb
  else
    echo "window-screenshots: Xvfb not found, using Qt's offscreen platform" \
      "(for Xvfb: sudo apt-get install xvfb)"
    mode=offscreen
  fi
fi

pelto_step "saving the pictures into $out ($mode)"
if [[ "$mode" == xvfb ]]; then
  have_xvfb || pelto_die "Xvfb is not installed; install it with: sudo apt-get install xvfb"
  xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$shots" "$out"
else
  QT_QPA_PLATFORM=offscreen "$shots" "$out"
fi
