#!/usr/bin/env bash
# Builds the installable packages into build/packages: the Debian 12 packages of the release
# build (pelto-export, pelto-exporter, libnlinversion-dev) and the ZIP of the Windows build
# (pelto-export-VERSION-windows-x86_64.zip). Installs what is missing, the cross compiler too.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib-common.sh"
cd "$(pelto_root)"

pelto_step "scripts/setup.sh --windows"
bash scripts/setup.sh --windows

out=build/packages
rm -rf "$out"
mkdir -p "$out"

pelto_build_preset release
pelto_step "cpack -G DEB (build/release)"
(cd build/release && rm -f ./*.deb && cpack -G DEB)
cp build/release/*.deb "$out/"

pelto_build_preset windows-cross
pelto_step "cpack -G ZIP (build/windows-cross)"
(cd build/windows-cross && rm -f ./*.zip && cpack -G ZIP)
cp build/windows-cross/*.zip "$out/"

pelto_step "packages in $out"
ls -l "$out"
