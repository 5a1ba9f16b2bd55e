#!/usr/bin/env bash
# Builds the release build, runs every benchmark program in bench/ and
# prints one table: measure | project | limit | ratio | goal.
# Each program runs its own path and its limit in the same run on the same
# input (made at run time with libx264) and reports medians of several runs;
# QV_BENCH_RUNS sets how many, QV_BENCH_JOBS the build's job count. Their
# details go to build/bench.log.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
QV_BUILD_JOBS="${QV_BENCH_JOBS:-$(nproc)}" bash "$ROOT/scripts/build.sh" release >/dev/null
BIN="$ROOT/build/release/bin"
LOG="$ROOT/build/bench.log"
: >"$LOG"

PROGRAMS=(video_decode device_link session_scale record_write tree_sort)
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
rows=()
failed=0
for p in "${PROGRAMS[@]}"; do
  echo "bench: running $p" >&2
  if out="$("$BIN/$p" 2>>"$LOG")"; then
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
# (19 KiB frames), counted by strace over one throughput pass.
if command -v strace >/dev/null 2>&1; then
  echo "bench: counting device link system calls" >&2
  TRACE="$ROOT/build/bench-strace.txt"
  if out="$(strace -f -qq -o "$TRACE" "$BIN/device_link" --syscall-phase 2>>"$LOG")" &&
    info="$(grep '^frames ' <<<"$out")"; then
    rows+=("$(awk -v info="$info" '
      BEGIN { n = split(info, w, " "); frames = w[2]; for (i = 4; i <= n; ++i) worker[w[i]] = 1 }
      /qv-phase-start/ { on = 1; next }
      /qv-phase-end/ { on = 0; next }
      on && ($1 in worker) && !/resumed>/ { ++calls }
      END {
        ratio = frames > 0 ? calls / frames : 0
        printf "BENCH|device link system calls per frame, 19 KiB frames|%d calls / %d frames|-|%.3f|<= 1.50|%s\n",
          calls, frames, ratio, (frames > 0 && ratio <= 1.5) ? "met" : "MISSED"
      }' "$TRACE")")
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
