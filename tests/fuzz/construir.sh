#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (address and undefined-behaviour sanitizers) into
# build-fuzz/ beside the checkout's build folder. Run, e.g.:
#   bash tests/fuzz/construir.sh && build-fuzz/fuzz_json -max_total_time=180 build-fuzz/corpus_json
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
saida="${raiz}/build-fuzz"
mkdir -p "$saida"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fPIC -I"$raiz/src"
  $(pkg-config --cflags Qt6Core Qt6Gui libheif libpng libjpeg) -DQUELTO_API_BASE=\"\")
libs=($(pkg-config --libs Qt6Core Qt6Gui libheif libpng libjpeg zlib))
clang++ "${flags[@]}" "$raiz/tests/fuzz/fuzz_json.cpp" "$raiz/src/utils/json_util.cpp" "$raiz/src/utils/json_base.cpp" -o "$saida/fuzz_json" "${libs[@]}"
clang++ "${flags[@]}" "$raiz/tests/fuzz/fuzz_cabecalhos.cpp" "$raiz/src/core/imagem/imagem_decodificar.cpp" \
  "$raiz/src/core/imagem/imagem_heif.cpp" "$raiz/src/core/imagem/exif_tiff.cpp" -o "$saida/fuzz_cabecalhos" "${libs[@]}"
echo "harnesses in $saida"
