#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  libboost-dev libboost-thread-dev libboost-system-dev libboost-date-time-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libspeex-dev libspeexdsp-dev
  libfaad-dev
  libtinyxml-dev
  libminiupnpc-dev
  libsqlite3-dev
  libplist-dev libplist++-dev
  libssl-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libzbar-dev qrencode
  libpng-dev libjpeg-dev
  libcurl4-openssl-dev
  libicu-dev
  libasound2-dev
  ffmpeg miniupnpd miniupnpc nftables iproute2 sox speex faad zbar-tools unicode-data espeak-ng
  strace nginx-light
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# miniupnpd asks questions during configuration; answer them with defaults.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
