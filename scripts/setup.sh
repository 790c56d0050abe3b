#!/usr/bin/env bash
# Installs what building and testing the exporter needs, from Debian's packages, and only what
# is missing: a machine that has everything is left alone (no apt-get at all). Runs as root, or
# through sudo otherwise. Safe to run again.
set -euo pipefail

# Compiler, build tools and the test and benchmark libraries.
BUILD_PACKAGES=(
  g++
  make
  cmake
  pkg-config
  libgtest-dev
  googletest
  libbenchmark-dev
  locales
  clang-format
)

# The desktop window's toolkit, and what the survey report draws with (Qt Gui and Svg) and is
# checked in (headless Chromium, and Python to read the PNG it renders).
GUI_PACKAGES=(
  qt6-base-dev
  qt6-svg-dev
  chromium
  python3
)

# The GeoPackage output (pelto-export --gpkg) and its tests: GDAL, ogrinfo for the demo, and
# GDAL's GeoPackage validator (validate_gpkg.py, among python3-gdal's samples).
GIS_PACKAGES=(
  libgdal-dev
  gdal-bin
  python3-gdal
)

# Only with --fuzz: clang and its libFuzzer runtime for scripts/fuzz.sh.
FUZZ_PACKAGES=(
  clang
  libclang-rt-14-dev
)
# Only with --windows: the MinGW-w64 cross compiler of the POSIX thread model (its libstdc++
# has std::jthread), Wine to run the Windows tests, and zip for the Windows package.
# GoogleTest's sources (googletest) are among the build packages already.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix
  mingw-w64-x86-64-dev
  wine
  wine64
  zip
)
for arg in "$@"; do
  case "$arg" in
    --fuzz) GUI_PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    --windows) GUI_PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
    *) echo "setup: unknown option $arg (known: --fuzz, --windows)" >&2; exit 2 ;;
  esac
done

# The tests check that output numbers ignore the user's regional settings, and that typed
# numbers follow them, with locales whose decimal separator is a comma: German (grouping
# with '.') and Finnish (grouping with a no-break space).
TEST_LOCALES=(de_DE fi_FI)

have_locale() {
  locale -a 2>/dev/null | grep -qix "$1.utf8"
}

is_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

missing=()
for pkg in "${BUILD_PACKAGES[@]}" "${GUI_PACKAGES[@]}" "${GIS_PACKAGES[@]}"; do
  is_installed "$pkg" || missing+=("$pkg")
done

total=$(( ${#BUILD_PACKAGES[@]} + ${#GUI_PACKAGES[@]} + ${#GIS_PACKAGES[@]} ))
if (( EUID == 0 )); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=(false)
fi

make_test_locale() {
  local name
  for name in "${TEST_LOCALES[@]}"; do
    have_locale "$name" && continue
    echo "setup: generating the $name.UTF-8 locale for the tests"
    "${as_root[@]}" localedef -i "$name" -c -f UTF-8 "$name.UTF-8" ||
      echo "setup: warning: could not generate $name.UTF-8; its locale tests will be skipped" >&2
  done
}

if (( ${#missing[@]} == 0 )); then
  echo "setup: all $total packages already installed, nothing to do"
  make_test_locale
  exit 0
fi

if [[ "${as_root[*]}" == false ]]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run this script as root, or install sudo" >&2
  exit 1
fi

echo "setup: installing ${#missing[@]} of $total packages: ${missing[*]}"
apt_env=(env DEBIAN_FRONTEND=noninteractive)
# Waits for another apt run to release its lock instead of failing at once.
apt_opts=(-q -o DPkg::Lock::Timeout=300)

# A third-party source that is down must not stop the install from Debian's own archive.
if ! "${as_root[@]}" "${apt_env[@]}" apt-get "${apt_opts[@]}" update; then
  echo "setup: warning: apt-get update reported errors; trying the install anyway" >&2
fi
"${as_root[@]}" "${apt_env[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends \
  "${missing[@]}"

still_missing=()
for pkg in "${missing[@]}"; do
  is_installed "$pkg" || still_missing+=("$pkg")
done
if (( ${#still_missing[@]} > 0 )); then
  echo "setup: still missing after apt-get install: ${still_missing[*]}" >&2
  exit 1
fi
make_test_locale
echo "setup: done, all $total packages installed"
