#!/usr/bin/env bash
# Builds Quelto with its tests and runs every test.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/compilar.sh" -DQUELTO_BUILD_TESTS=ON
# The include graph by folder: a circle between the window and its screens fails the run.
# (After the build, whose set-up installs python3 on a fresh machine.)
python3 "$raiz/scripts/grafo_includes.py"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${QUELTO_BUILD_DIR:-$raiz/build}" --output-on-failure -j "$(nproc)"
