#!/usr/bin/env bash
# Installs the command-line package in a bare Debian 12 root and runs it: debootstrap makes
# (or reuses) a minimal bookworm root, dpkg -i installs build/packages/pelto-export_*.deb
# there (apt-get -f install then fetches the dependencies it declares), and pelto-export
# --version and an export of a pelto-simulate recording must work without any Qt or GDAL
# library, --report and --gpkg refused for want of the report and GeoPackage modules.
# Needs root on a Debian-like host; scripts/package.sh makes the package first.
#
#   scripts/check-package-debian.sh [--fresh]
#   PELTO_PACKAGE_CHROOT (default /work/chroot-pkgcheck), PELTO_MIRROR (default Debian's mirror)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=${PELTO_PACKAGE_CHROOT:-/work/chroot-pkgcheck}
mirror=${PELTO_MIRROR:-http://deb.debian.org/debian}
(( EUID == 0 )) || { echo "run as root (debootstrap and chroot need it)" >&2; exit 1; }
deb=$(ls build/packages/pelto-export_*_amd64.deb 2>/dev/null | head -n 1)
[[ -n "$deb" ]] || { echo "no build/packages/pelto-export_*.deb; run scripts/package.sh" >&2; exit 1; }

if [[ "${1:-}" == "--fresh" ]]; then rm -rf --one-file-system "$root"; fi
if [[ ! -x "$root/bin/bash" ]]; then
  command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get -q install -y debootstrap
  debootstrap --variant=minbase bookworm "$root" "$mirror"
fi
# A root that had it before proves nothing: the package goes and comes back.
# and so do the libraries apt brought for it.
chroot "$root" dpkg --purge pelto-export-gis pelto-export-report pelto-export >/dev/null 2>&1 || true
chroot "$root" apt-get -q -y autoremove --purge >/dev/null 2>&1 || true
cp "$deb" "$root/tmp/"
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 chroot "$root" /bin/sh -euc "
  # dpkg installs no dependencies: it leaves the package unconfigured when its declared ones
  # are missing, and apt brings exactly those.
  if ! dpkg -i /tmp/${deb##*/}; then
    apt-get -q update
    apt-get -q -y -f install --no-install-recommends
  fi
  pelto-export --version
  cd /tmp && rm -f demo*
  pelto-simulate demo.vnb
  pelto-export --survey gps-locked demo.vnb
  ls -l demo_*.csv
  # No Qt here: the report module is a package of its own, and --report says so.
  if pelto-export --report demo.vnb 2>report.err; then exit 1; fi
  grep -q 'no report support' report.err
  # Nor GDAL: the GeoPackage module is a package of its own too, and --gpkg is refused.
  if ldconfig -p | grep -q libgdal; then echo 'GDAL came with pelto-export' >&2; exit 1; fi
  status=0
  pelto-export --gpkg demo.vnb 2>gpkg.err || status=\$?
  cat gpkg.err
  [ \$status -eq 2 ]
  grep -qx 'pelto-export: this installation has no GeoPackage support (the GeoPackage module pelto-gis.so is not installed); leave out --gpkg' gpkg.err"
echo "check-package-debian: ${deb##*/} installs and runs in $root"
