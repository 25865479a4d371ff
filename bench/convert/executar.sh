#!/usr/bin/env bash
# Builds and runs the conversion benchmark. The peer (heif-convert, Debian libheif-examples) is
# installed here, for the benchmark only.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUELTO_BUILD_DIR:-$raiz/build}"
bash "$raiz/scripts/dependencias.sh" libheif-examples
cmake --build "$build" --target bench_convert -j "${JOBS:-4}"
"$build/bench/bench_convert" "$@"
