#!/usr/bin/env bash
# Builds and runs the duplicates benchmark. The reference's Python modules (Debian python3-pil,
# python3-scipy, python3-numpy) are installed here, for the benchmark only.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUELTO_BUILD_DIR:-$raiz/build}"
bash "$raiz/scripts/dependencias.sh" python3-pil python3-scipy python3-numpy
cmake --build "$build" --target bench_duplicadas -j "${JOBS:-4}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_duplicadas" "$@"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
