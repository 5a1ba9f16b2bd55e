#!/usr/bin/env bash
# The stall check's cases at full length while every core is kept busy.
# First the test program's cases once: a turn that sleeps or waits on a
# socket for 1.5 s fails, one that computes 1.5 s passes, one whose output
# waits 1.5 s on a full pipe passes (the limit 1 s). Then the road runner
# itself, each case QV_STALL_REPEAT times (20 by default), taking turns:
# a launch turn held 1.5 s on a sleep, on a condition or on a lock that a
# busy thread holds must fail the run, and so must the core lock held
# 1.5 s by another thread while the loop waits between turns; a launch
# turn that computes 1.5 s must pass. Each case's count and the 1-minute
# load average over its runs are printed; the script fails when any run
# went the wrong way. Not part of the suite: it loads the machine on
# purpose.
#   scripts/stall-under-load.sh [busy|build] [BUILD_DIR]
# busy (the default): QV_STALL_LOOPS busy loops (a loop per core and half
# as many again by default; 60 or more for a load of 60).
# build: a clean release build of this tree with the compiler cache off,
# into a temporary folder, as many jobs as cores.
# QV_STALL_MIN_LOAD=N: the cases start once the 1-minute load average has
# reached N (waiting at most 10 minutes).
# BUILD_DIR: the build whose test programs run (build/asan by default).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
LOAD="${1:-busy}"
BUILD="${2:-$ROOT/build/asan}"
TEST="$BUILD/bin/test_platform_platform_unit"
HOST="$BUILD/bin/platform_stall_host"
for p in "$TEST" "$HOST"; do
  [ -x "$p" ] || { echo "no $p: build it first (scripts/build.sh asan)"; exit 2; }
done
CORES="$(nproc)"
LOOPS="${QV_STALL_LOOPS:-$((CORES + CORES / 2))}"
REPEAT="${QV_STALL_REPEAT:-20}"
MIN_LOAD="${QV_STALL_MIN_LOAD:-0}"
LOADERS=()
SCRATCH=""
RUNS="$(mktemp -d)"
stop_load() {
  for pid in "${LOADERS[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  for pid in "${LOADERS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LOADERS=()
  if [ -n "$SCRATCH" ]; then rm -rf "$SCRATCH"; fi
  rm -rf "$RUNS"
}
trap stop_load EXIT
load1() { cut -d' ' -f1 /proc/loadavg; }
set -m
case "$LOAD" in
  busy)
    for _ in $(seq "$LOOPS"); do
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
if [ "$MIN_LOAD" != 0 ]; then
  for _ in $(seq 600); do
    awk -v l="$(load1)" -v m="$MIN_LOAD" 'BEGIN{exit !(l >= m)}' && break
    sleep 1
  done
fi
echo "load: $LOAD ($LOOPS busy loops); load average $(cut -d' ' -f1-3 /proc/loadavg)"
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

# The road runner's cases: what the run must do (stall or pass).
CASES=(sleep:stall condition:stall lock:stall corelock:stall compute:pass)
declare -A GOOD LOW HIGH
for c in "${CASES[@]}"; do GOOD[${c%%:*}]=0; LOW[${c%%:*}]=""; HIGH[${c%%:*}]=""; done
for i in $(seq "$REPEAT"); do
  for c in "${CASES[@]}"; do
    what=${c%%:*} want=${c##*:}
    before="$(load1)"
    set +e
    "$HOST" "$what" 1.5 --stall-limit 1.0 --road-drain 5 --root "$RUNS/app" >"$RUNS/out" 2>&1
    status=$?
    set -e
    after="$(load1)"
    for l in "$before" "$after"; do
      if [ -z "${LOW[$what]}" ] || awk -v a="$l" -v b="${LOW[$what]}" 'BEGIN{exit !(a < b)}'; then
        LOW[$what]=$l
      fi
      if [ -z "${HIGH[$what]}" ] || awk -v a="$l" -v b="${HIGH[$what]}" 'BEGIN{exit !(a > b)}'; then
        HIGH[$what]=$l
      fi
    done
    if [ "$want" = stall ]; then
      ok=$([ "$status" = 1 ] && grep -q '^main loop stalled: it waited' "$RUNS/out" && echo 1 || echo 0)
    else
      ok=$([ "$status" = 0 ] && echo 1 || echo 0)
    fi
    if [ "$ok" = 1 ]; then
      GOOD[$what]=$((GOOD[$what] + 1))
    else
      echo "run $i of $what went the wrong way (exit $status, load $before-$after):"
      grep -E '^main loop' "$RUNS/out" | head -5 || true
      rc=1
    fi
    grep -h '^main loop stalled' "$RUNS/out" | cut -c1-160 >>"$RUNS/$what.why" || true
  done
done
for c in "${CASES[@]}"; do
  what=${c%%:*} want=${c##*:}
  verb=$([ "$want" = stall ] && echo failed || echo passed)
  echo "$what: $verb ${GOOD[$what]} of $REPEAT (1-minute load ${LOW[$what]}-${HIGH[$what]})"
  if [ -s "$RUNS/$what.why" ]; then
    echo "  e.g. $(head -1 "$RUNS/$what.why")"
  fi
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$rc"
