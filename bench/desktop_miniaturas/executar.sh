#!/usr/bin/env bash
# Builds and runs the thumbnails benchmark. The peer (vipsthumbnail, Debian libvips-tools) is
# installed here, for the benchmark only.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUELTO_BUILD_DIR:-$raiz/build}"
bash "$raiz/scripts/dependencias.sh" libvips-tools
cmake --build "$build" --target bench_miniaturas -j "${JOBS:-4}"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_miniaturas" "$@"
