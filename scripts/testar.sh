#!/usr/bin/env bash
# Builds Quelto with its tests and runs every test.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/compilar.sh" -DQUELTO_BUILD_TESTS=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${QUELTO_BUILD_DIR:-$raiz/build}" --output-on-failure -j "$(nproc)"
