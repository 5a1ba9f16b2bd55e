#!/usr/bin/env bash
# Installs the SDK from a build folder into a scratch prefix, then builds
# and runs a host program against it twice: found with pkg-config and found
# as a CMake package. Nothing from the source tree is on the include path.
set -euo pipefail
BUILD="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
PREFIX="$WORK/prefix"

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
test -f "$PREFIX/include/qvsdk/qvsdk.h"
LIBDIR="$(dirname "$(find "$PREFIX" -name libqvsdk.so | head -n1)")"
test -n "$LIBDIR"

# pkg-config
PC_DIR="$LIBDIR/pkgconfig"
# shellcheck disable=SC2046
c++ -o "$WORK/host_pc" "$HERE/host.cpp" \
  $(PKG_CONFIG_PATH="$PC_DIR" pkg-config --cflags --libs qvsdk)
LD_LIBRARY_PATH="$LIBDIR" "$WORK/host_pc"

# CMake package
cmake -S "$HERE" -B "$WORK/host_build" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/host_build" >/dev/null
LD_LIBRARY_PATH="$LIBDIR" "$WORK/host_build/host"
