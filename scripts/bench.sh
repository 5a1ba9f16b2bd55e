#!/usr/bin/env bash
# Builds the release build, runs the benchmark programs in bench/ and
# prints one table: measure | project | limit | ratio | goal.
#
#   scripts/bench.sh                        every program
#   scripts/bench.sh device_link live_page  only these (device_link brings
#                                           its system-call count along)
#
# Each program runs its own path and its limit in the same run on the same
# input (made at run time with libx264) and reports medians of several runs;
# QV_BENCH_RUNS sets how many, QV_BENCH_JOBS the build's job count,
# QV_BENCH_LIVE_SECONDS how long the live page plays (10). Their details go
# to build/bench.log. The load average is printed first: latency goals hold
# only on a quiet machine.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ALL=(video_decode device_link session_scale record_write tree_sort nat_idle platform_scale live_page)
if [ $# -gt 0 ]; then
  PROGRAMS=("$@")
  for p in "${PROGRAMS[@]}"; do
    case " ${ALL[*]} " in *" $p "*) ;; *) echo "bench: no program $p (have: ${ALL[*]})" >&2; exit 2 ;; esac
  done
else
  PROGRAMS=("${ALL[@]}")
fi
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "load average (1/5/15 min) at the start: $load_before, on $(nproc) cores"
QV_BUILD_JOBS="${QV_BENCH_JOBS:-$(nproc)}" bash "$ROOT/scripts/build.sh" release >/dev/null
BIN="$ROOT/build/release/bin"
LOG="$ROOT/build/bench.log"
: >"$LOG"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "load average (1/5/15 min) after the build: $load_before"
rows=()
failed=0
for p in "${PROGRAMS[@]}"; do
  echo "bench: running $p" >&2
  args=()
  if [ "$p" = live_page ]; then args=("${QV_BENCH_LIVE_SECONDS:-10}"); fi
  if out="$("$BIN/$p" "${args[@]}" 2>>"$LOG")"; then
    :
  else
    failed=1
    rows+=("BENCH|$p|failed (see build/bench.log)|-|-|-|-")
  fi
  while IFS= read -r line; do
    case "$line" in BENCH\|*) rows+=("$line") ;; *) echo "$line" >>"$LOG" ;; esac
  done <<<"$out"
done
# System calls of the SDK's workers per frame of the 4 Mbit/s stream
# (19 KiB frames), counted by strace over one throughput pass; and the same
# count for the floor under it: the same frames read by two threads serving
# one io_context through a strand, with no protocol (see bench/device_link.cpp).
# Prints "calls frames" for `device_link <phase>`, or fails.
count_calls() {
  local trace="$ROOT/build/bench-strace.txt" out info
  out="$(strace -f -qq -o "$trace" "$BIN/device_link" "$1" 2>>"$LOG")" &&
    info="$(grep '^frames ' <<<"$out")" || return 1
  awk -v info="$info" '
    BEGIN { n = split(info, w, " "); frames = w[2]; for (i = 4; i <= n; ++i) worker[w[i]] = 1 }
    /qv-phase-start/ { on = 1; next }
    /qv-phase-end/ { on = 0; next }
    on && ($1 in worker) && !/resumed>/ { ++calls }
    END { if (frames <= 0) exit 1; print calls + 0, frames }' "$trace"
}
if [[ " ${PROGRAMS[*]} " == *" device_link "* ]] && command -v strace >/dev/null 2>&1; then
  echo "bench: counting device link system calls" >&2
  if project="$(count_calls --syscall-phase)" && floor="$(count_calls --syscall-floor)"; then
    rows+=("$(awk -v p="$project" -v f="$floor" '
      BEGIN {
        split(p, a, " "); split(f, b, " ")
        ratio = a[1] / a[2]; floor = b[1] / b[2]
        printf "BENCH|device link system calls per frame, 19 KiB frames|%d calls / %d frames|two-worker floor %.2f|%.3f|<= 1.50|%s\n",
          a[1], a[2], floor, ratio, ratio <= 1.5 ? "met" : "MISSED"
        printf "BENCH|device link floor: system calls per frame of two threads on one io_context reading the same frames through a strand, no protocol|%d calls / %d frames|-|%.3f|-|report\n",
          b[1], b[2], floor
      }')")
  else
    failed=1
    rows+=("BENCH|device link system calls|failed (see build/bench.log)|-|-|-|-")
  fi
fi
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

printf '%s\n' "${rows[@]}" | awk -F'|' '
  BEGIN { print "| measure | project | limit | ratio | goal |"; print "|---|---|---|---|---|" }
  { goal = $6 " (" $7 ")"; printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, goal }'
echo
echo "load average (1/5/15 min): $load_before before, $load_after after, on $(nproc) cores"
exit $failed
