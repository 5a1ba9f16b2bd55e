#!/usr/bin/env bash
# A developer's check of what waits for the dynamic loader while the GL
# driver loads: runs the app's roads (scripts/app-roads.sh, release build)
# with the real driver, under the loader audit's libraries
# (tools/loader_audit: LD_AUDIT sees every object the loader maps or looks
# for, libc's own loads included; LD_PRELOAD wraps thread starts, the
# registration of thread_local destructors, dlopen, dlsym, dladdr and
# backtrace(_symbols)). Then it lists, per run of the app, every such call
# made by a thread other than the display thread between the driver's
# dlopen and its return.
#   scripts/loader-audit.sh [--watch] [OUT_DIR [ROAD...]]
# OUT_DIR defaults to build/release/loader-audit; named roads run alone.
# With --watch the app runs without those libraries, and a watcher outside
# it (tools/loader_audit/lock_watch.py) lists every thread of this run's
# processes seen waiting for the loader's locks, whatever the call. Under LD_AUDIT glibc hands out a
# library's thread_local storage lazily, under the loader's lock, so there
# a thread's first use of one waits for a load too: a slow stand-in driver
# can stall roads under the audit that pass without it. The watch tells
# the two apart.
# QV_ROADS_APP_ARGS and the roads' other settings pass through.
# The whole log stays in OUT_DIR/loader-calls.tsv, the list in
# OUT_DIR/loader-audit.txt.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build/release"
WATCH=0
if [ "${1:-}" = "--watch" ]; then
  WATCH=1
  shift
fi
OUT="${1:-$BUILD/loader-audit}"
shift || true
NEEDS="bin/qvapp bin/qvpeers"
[ "$WATCH" -eq 1 ] || NEEDS="$NEEDS lib/libqv_loader_audit.so lib/libqv_loader_wrap.so"
for f in $NEEDS; do
  if [ ! -e "$BUILD/$f" ]; then
    echo "loader audit: $BUILD/$f is missing: run bash scripts/build.sh release" >&2
    exit 2
  fi
done
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
rm -rf "$OUT/bin" "$OUT/loader-calls.tsv" "$OUT/loader-waits.tsv"
mkdir -p "$OUT/bin"
LOG="$OUT/loader-calls.tsv"
# The driver: the real one, unless QV_LOADER_AUDIT_DRIVERS names a folder
# with a stand-in in front of it (a load made slow on purpose, see
# tests/support/slow_load).
if [ -n "${QV_LOADER_AUDIT_DRIVERS:-}" ]; then
  export LIBGL_DRIVERS_PATH="$QV_LOADER_AUDIT_DRIVERS"
else
  unset LIBGL_DRIVERS_PATH
fi
if [ "$WATCH" -eq 1 ]; then
  WAITS="$OUT/loader-waits.tsv"
  : >"$WAITS"
  # Only this run's processes: another qvapp on the machine is not ours.
  python3 "$ROOT/tools/loader_audit/lock_watch.py" qvapp "$$" "$WAITS" &
  WATCHER=$!
  trap 'kill "$WATCHER" 2>/dev/null || true' EXIT
  rc=0
  bash "$ROOT/scripts/app-roads.sh" "$BUILD/bin" "$OUT/roads" "$@" || rc=$?
  # Its last look ends the waits still open.
  sleep 0.2
  kill "$WATCHER" 2>/dev/null || true
  wait "$WATCHER" 2>/dev/null || true
  echo
  echo "loader watch: threads seen waiting for the loader's locks (time, pid, tid, thread, seconds)"
  if [ -s "$WAITS" ]; then
    cat "$WAITS"
    echo "by thread (waits, longest):"
    awk -F'\t' '{n[$4]++; if ($5 + 0 > m[$4]) m[$4] = $5 + 0} END {for (t in n) printf "  %s: %d, %.2f s\n", t, n[t], m[t]}' "$WAITS" | sort
  else
    echo "  none"
  fi | tee "$OUT/loader-waits.txt"
  [ "$rc" -eq 0 ] || echo "loader watch: the roads failed (exit $rc); the list covers the runs made"
  exit "$rc"
fi
# Only the app runs under the audit: the simulated peers as they are.
ln -s "$BUILD/bin/qvpeers" "$OUT/bin/qvpeers"
cat >"$OUT/bin/qvapp" <<WRAP
#!/bin/sh
export QV_LOADER_AUDIT_LOG="$LOG"
export LD_AUDIT="$BUILD/lib/libqv_loader_audit.so"
export LD_PRELOAD="$BUILD/lib/libqv_loader_wrap.so\${LD_PRELOAD:+:\$LD_PRELOAD}"
exec "$BUILD/bin/qvapp" "\$@"
WRAP
chmod +x "$OUT/bin/qvapp"
rc=0
bash "$ROOT/scripts/app-roads.sh" "$OUT/bin" "$OUT/roads" "$@" || rc=$?
echo
echo "loader audit: calls made beside the GL driver's load (times from its dlopen's call)"
python3 "$ROOT/tools/loader_audit/report.py" "$LOG" | tee "$OUT/loader-audit.txt"
[ "$rc" -eq 0 ] || echo "loader audit: the roads failed (exit $rc); the list covers the runs made"
exit "$rc"
