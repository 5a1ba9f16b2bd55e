# Helpers for scripts whose output a newcomer reads: a stage's output goes
# to $SETUP_LOG, the terminal sees progress, and on failure the errors.
# Sourced; expects SETUP_LOG to be set.

# Shows what of the set-up log explains a failure.
show_setup_errors() {
  echo "  ... failed; the errors (all output: $SETUP_LOG):"
  if ! grep -E -m 40 '(error|Error|ERROR|FAILED|fatal)' "$SETUP_LOG"; then
    tail -n 40 "$SETUP_LOG"
  fi
}

# quiet_step NAME COMMAND...: runs the command with its output in the log.
quiet_step() {
  local name=$1
  shift
  if ! "$@" >>"$SETUP_LOG" 2>&1; then
    echo "$name failed"
    show_setup_errors
    exit 1
  fi
}

# quiet_build COMMAND...: runs a build, printing its progress in steps of
# ten per cent from ninja's "[done/total]" lines.
quiet_build() {
  local shown=-1 line pct status
  set +e
  "$@" 2>&1 | tee -a "$SETUP_LOG" | while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      pct=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2] / 10 * 10))
      if [ "$pct" -gt "$shown" ]; then
        echo "  build ${pct}% (${BASH_REMATCH[1]}/${BASH_REMATCH[2]})"
        shown=$pct
      fi
    fi
  done
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    echo "build failed"
    show_setup_errors
    exit 1
  fi
  echo "  build done"
}
