#!/usr/bin/env bash
# Installs what is missing, builds every target of the release preset (the exporter, the tools,
# the tests and the benchmarks) and runs the test suite. The exit status is ctest's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib-common.sh"
cd "$(pelto_root)"

pelto_step "scripts/setup.sh"
bash scripts/setup.sh

pelto_build_preset release

pelto_step "ctest --preset release"
# Serial unless CTEST_PARALLEL_LEVEL says otherwise: end-to-end tests run real programs on files.
status=0
ctest --preset release --output-on-failure --no-tests=error || status=$?
exit "$status"
