#!/usr/bin/env bash
# Builds and runs the devbridge benchmark. Its tools (hyperfine, and ideviceinfo from Debian's
# libimobiledevice-utils as the peer) are installed here, for the benchmark only.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUELTO_BUILD_DIR:-$raiz/build}"
bash "$raiz/scripts/dependencias.sh" hyperfine libimobiledevice-utils
cmake --build "$build" --target bench_devbridge -j "${JOBS:-4}"
"$build/bench/bench_devbridge" "$@"
