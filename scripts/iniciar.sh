#!/usr/bin/env bash
# Builds Quelto and starts QueltoApp.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/compilar.sh" -DQUELTO_BUILD_TESTS=OFF -DQUELTO_BUILD_BENCH=OFF
exec "${QUELTO_BUILD_DIR:-$raiz/build}/bin/QueltoApp" "$@"
