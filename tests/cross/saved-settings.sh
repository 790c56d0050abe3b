#!/usr/bin/env bash
# pelto-export.exe --saved-settings reads what the window stores in the registry: values put
# with `reg add` under HKEY_CURRENT_USER\SOFTWARE\PeltoExporter of the build's own Wine
# prefix (never a user's), which the export of the demo recording then follows.
#
#   saved-settings.sh WINE_RUN EXPORT_EXE SIMULATE_EXE
set -euo pipefail
wine_run=$1 export_exe=$2 simulate_exe=$3
key='HKCU\SOFTWARE\PeltoExporter'

work=$(mktemp -d)
trap '"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$work"
"$wine_run" "$simulate_exe" demo.vnb >/dev/null
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true

# Without stored settings: the defaults, a GPS survey with the inversion.
"$wine_run" "$export_exe" --saved-settings --quiet demo.vnb >/dev/null
[[ -f demo_gem+inv.csv && ! -f demo_rem.csv ]] || { echo "defaults: $(ls)"; exit 1; }
rm -f demo_*.csv

# Stored: dead reckoning (2) with conductivity (16), no inversion.
"$wine_run" reg add "$key" /v Config /t REG_SZ /d $((2 | 16 | 128 | 256 | 512 | 1024)) /f >/dev/null
"$wine_run" "$export_exe" --saved-settings --quiet demo.vnb >/dev/null
[[ -f demo_rem.csv && ! -f demo_gem+inv.csv ]] || { echo "stored dead reckoning: $(ls)"; exit 1; }
sed -n 2p demo_rem.csv | grep -q 'Econd_' || { echo "no conductivity columns: $(sed -n 2p demo_rem.csv)"; exit 1; }

# The conductivity method beside the word: the same columns, other values.
mv demo_rem.csv instrument.csv
"$wine_run" reg add "$key" /v CondMethod /t REG_SZ /d half-space /f >/dev/null
"$wine_run" "$export_exe" --saved-settings --quiet demo.vnb >/dev/null
[[ "$(sed -n 2p demo_rem.csv)" == "$(sed -n 2p instrument.csv)" ]] || { echo "other columns: $(sed -n 2p demo_rem.csv)"; exit 1; }
if cmp -s demo_rem.csv instrument.csv; then
  echo "the stored CondMethod made no difference"
  exit 1
fi
echo "the export follows $key"
