#!/usr/bin/env bash
# The stall check's cases at full length while every core is kept busy:
# a turn that sleeps or waits on a socket for 1.5 s fails, one that
# computes 1.5 s passes, one whose output waits 1.5 s on a full pipe
# passes (the runner's limit 1 s). Not part of the suite: it loads the
# machine on purpose.
#   scripts/stall-under-load.sh [busy|build] [BUILD_DIR]
# busy (the default): a busy loop per core, and half as many again.
# build: a clean release build of this tree with the compiler cache off,
# into a temporary folder, as many jobs as cores.
# BUILD_DIR: the build whose test program runs (build/asan by default).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
LOAD="${1:-busy}"
BUILD="${2:-$ROOT/build/asan}"
TEST="$BUILD/bin/test_platform_platform_unit"
[ -x "$TEST" ] || { echo "no $TEST: build it first (scripts/build.sh asan)"; exit 2; }
CORES="$(nproc)"
LOADERS=()
SCRATCH=""
stop_load() {
  for pid in "${LOADERS[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  for pid in "${LOADERS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LOADERS=()
  if [ -n "$SCRATCH" ]; then rm -rf "$SCRATCH"; fi
}
trap stop_load EXIT
set -m
case "$LOAD" in
  busy)
    for _ in $(seq $((CORES + CORES / 2))); do
      bash -c 'while :; do :; done' &
      LOADERS+=($!)
    done ;;
  build)
    SCRATCH="$(mktemp -d)"
    CCACHE_DISABLE=1 cmake -S "$ROOT" -B "$SCRATCH" -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF \
      -DQV_BUILD_TESTS=OFF >/dev/null
    CCACHE_DISABLE=1 cmake --build "$SCRATCH" -j "$CORES" >/dev/null 2>&1 &
    LOADERS+=($!)
    # The compilers get going first.
    sleep 20 ;;
  *) echo "unknown load $LOAD (busy or build)"; exit 2 ;;
esac
set +m
echo "load: $LOAD; load average $(cut -d' ' -f1-3 /proc/loadavg)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-use_unaligned=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
export QV_TEST_OUTPUT="${QV_TEST_OUTPUT:-$ROOT/build/test-output}"
export QV_STALL_TEST_SECONDS=1.5 QV_STALL_TEST_LIMIT=1.0
set +e
"$TEST" --gtest_filter='StallCheck.*'
rc=$?
set -e
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$rc"
