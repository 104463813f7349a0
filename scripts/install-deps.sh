#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: apt runs only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev
  firebird3.0-server-core firebird3.0-utils firebird-dev libfbclient2 libib-util
  googletest libgtest-dev
  libbz2-dev libpng-dev libjpeg-dev libtiff-dev libgif-dev uuid-dev libicu-dev zlib1g-dev libsodium-dev
  python3 python3-aiosmtpd ncompress bzip2 tinyproxy
  xvfb xauth openbox xdotool x11-utils x11-xkb-utils xkb-data libx11-dev
  fonts-liberation2
  flex bison libfl-dev
  libcups2-dev cups-client libcairo2-dev poppler-utils qpdf
  libosmesa6-dev libglu1-mesa-dev libftgl-dev libfontconfig-dev
  libwxgtk-webview3.2-dev libaspell-dev aspell-pt-br libaprutil1-dev libxml2-utils
  zint zbar-tools pngcheck
  e2fsprogs mount
)
if [ -n "${VANTIRO_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$VANTIRO_EXTRA_PACKAGES"
  PACKAGES+=("${extra[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Instalando pacotes: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
