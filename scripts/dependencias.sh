#!/usr/bin/env bash
# Installs the Debian packages Quelto needs, only those that are missing.
set -euo pipefail

PACOTES=(cmake ninja-build pkg-config g++ libgtest-dev qt6-base-dev qt6-image-formats-plugins
  libheif-dev libjpeg62-turbo-dev libpng-dev libexiv2-dev libopencv-dev libimobiledevice-dev libplist-dev
  libusbmuxd-dev libimage-exiftool-perl nlohmann-json3-dev libspdlog-dev libicu-dev fonts-dejavu-core
  fonts-noto-color-emoji)
PACOTES+=(librsvg2-bin python3)  # the build renders the program's pictures from SVG and packs the icon
# Extra packages can be asked for by the caller (the benchmarks need a few more).
PACOTES+=("$@")

faltando=()
for p in "${PACOTES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltando+=("$p")
  fi
done
[ ${#faltando[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${faltando[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${faltando[@]}"
