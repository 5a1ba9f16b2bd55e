#!/usr/bin/env bash
# Builds the release build, runs every benchmark program in bench/ and
# prints one table: measure | project | limit | ratio | goal.
# Each program runs its own path and its limit in the same run on the same
# input (made at run time with libx264) and reports medians of several runs;
# QV_BENCH_RUNS sets how many. Their details go to build/bench.log.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/build.sh" release >/dev/null
BIN="$ROOT/build/release/bin"
LOG="$ROOT/build/bench.log"
: >"$LOG"

PROGRAMS=(video_decode device_link session_scale record_write tree_sort platform_scale)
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
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

printf '%s\n' "${rows[@]}" | awk -F'|' '
  BEGIN { print "| measure | project | limit | ratio | goal |"; print "|---|---|---|---|---|" }
  { goal = ($6 == "report") ? "report" : $6 " (" $7 ")"; printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, goal }'
echo
echo "load average (1/5/15 min): $load_before before, $load_after after, on $(nproc) cores"
exit $failed
