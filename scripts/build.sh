#!/usr/bin/env bash
# Configures and builds one flavour: release (demo, benchmarks) or asan
# (the test build: AddressSanitizer + UndefinedBehaviorSanitizer).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FLAVOUR="${1:-asan}"
# Further arguments go to CMake as they stand (e.g. the deployment's
# values, -DQV_SERVICE_NAMESPACE=...; see the README).
shift || true
EXTRA=("$@")
BUILD="$ROOT/build/$FLAVOUR"

# Let a fresh clone on the same machine reuse the objects of the last build.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}"

case "$FLAVOUR" in
  release) ARGS=(-DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF -DQV_BUILD_TESTS=OFF -DQV_WERROR=ON) ;;
  asan) ARGS=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_STATIC_SDK=ON) ;;
  tsan) ARGS=(-DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON -DQV_WERROR=ON) ;;
  *) echo "unknown flavour $FLAVOUR" >&2; exit 2 ;;
esac

GEN=()
if command -v ninja >/dev/null 2>&1; then GEN=(-G Ninja); fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" "${ARGS[@]}" "${EXTRA[@]}"
else
  cmake -S "$ROOT" -B "$BUILD" "${ARGS[@]}" "${EXTRA[@]}" >/dev/null
fi
cmake --build "$BUILD" -j "${QV_BUILD_JOBS:-$(nproc)}"
