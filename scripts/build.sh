#!/usr/bin/env bash
# Configures and builds one flavour: release (demo, benchmarks), asan
# (the test build: AddressSanitizer + UndefinedBehaviorSanitizer), tsan, or
# fuzz (clang: the fuzz targets on libFuzzer, see scripts/fuzz.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FLAVOUR="${1:-asan}"
# Further arguments go to CMake as they stand (e.g. the deployment's
# values, -DQV_SERVICE_NAMESPACE=...; see the README).
shift || true
EXTRA=("$@")
BUILD="$ROOT/build/$FLAVOUR"
TARGET=()

# Let a fresh clone on the same machine reuse the objects of the last build.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}"

case "$FLAVOUR" in
  release) ARGS=(-DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF -DQV_BUILD_TESTS=OFF -DQV_WERROR=ON) ;;
  asan) ARGS=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_STATIC_SDK=ON) ;;
  tsan) ARGS=(-DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON -DQV_WERROR=ON) ;;
  fuzz)
    # Warnings are gcc's to judge (the other flavours); clang's extra ones
    # are shown, not fatal, here.
    export CC=clang CXX=clang++
    ARGS=(-DCMAKE_BUILD_TYPE=Debug -DQV_FUZZ=ON -DQV_WERROR=OFF -DQV_STATIC_SDK=ON)
    TARGET=(--target fuzz_targets) ;;
  *) echo "unknown flavour $FLAVOUR" >&2; exit 2 ;;
esac

GEN=()
if command -v ninja >/dev/null 2>&1; then GEN=(-G Ninja); fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" "${ARGS[@]}" "${EXTRA[@]}"
else
  cmake -S "$ROOT" -B "$BUILD" "${ARGS[@]}" "${EXTRA[@]}" >/dev/null
fi
cmake --build "$BUILD" -j "${QV_BUILD_JOBS:-$(nproc)}" "${TARGET[@]}"
