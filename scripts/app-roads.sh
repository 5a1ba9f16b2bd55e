#!/usr/bin/env bash
# The app, headless, against the simulated platform: a first start signs in
# through the sign-in page, a second start shows the remembered account, a
# third registers a new account by e-mail and signs in with it; then the
# live page, an account with the patrol right walks the patrol tab, push
# notifications arrive, the second simulated camera is added by serial
# number, and an account whose devices carry different rights takes those
# of its first device in the platform's order.
#   scripts/app-roads.sh BIN_DIR OUT_DIR [ROAD...]
# Named roads run alone (without the registration check and the last
# start). Every road starts with the platform answering at once; a road's
# "platform" steps change that (a slow or silent link) through the peers'
# control FIFO. QV_ROADS_LINK_MS=N starts every road over a link of N ms a
# reply instead. QV_ROADS_APP_ARGS adds options to every start of the app
# (e.g. "--display-wait 0": the loop then turns while the GL driver still
# loads). The app fails a road whose main thread waits (blocked,
# neither computing nor waiting for a CPU) past the runner's limit within
# one turn of its loop, or computes past its bound (see the runner's
# --stall-limit); a busy machine fails neither. The app writes its output
# on a thread of its own, so the pipe below never holds its main loop.
# Per road the terminal shows one line per step as it passes (and what a
# run without a road reports), the turns that waited and computed longest,
# and the screen at the road's end (or the
# failed step and its screen); every screen in
# full goes to OUT_DIR/roads/<road>.log, what the app and its libraries log
# on the side to <road>.stderr.log. A summary ends the run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$1"
OUT="$2"
shift 2
rm -rf "$OUT/app"
mkdir -p "$OUT/roads"
CONTROL="$OUT/peers.control"
rm -f "$CONTROL"
coproc PEERS { exec "$BIN/qvpeers" --control "$CONTROL" 2>"$OUT/peers.log"; }
PEERS_PID_SAVED=$PEERS_PID
trap 'kill "$PEERS_PID_SAVED" 2>/dev/null || true' EXIT
read -r _ _ PLATFORM <&"${PEERS[0]}"
# Held open for reading and writing, so a write never waits for a reader.
exec 3<>"$CONTROL"
echo "qvpeers: simulated platform at $PLATFORM"
PASSED=()

# The last screen printed in a road's log: from its "[time] page" header
# on, without the step lines.
last_screen() {
  awk '/^\[[0-9.]+s\] road line [0-9]+ passed: /{next}
       /^main job: /{next}
       /^main loop: /{next}
       /^\[[0-9.]+s\] /{n=0}
       {buf[n++]=$0}
       END{for(i=0;i<n;i++)print buf[i]}' "$1"
}

# run_app NAME ARGS...: one start of the app, its output in NAME's log.
run_app() {
  local name=$1 log="$OUT/roads/$1.log" rc extra=()
  shift
  read -r -a extra <<<"${QV_ROADS_APP_ARGS:-}"
  echo "road $name"
  # The link as each road starts it (qvpeers made the FIFO before it
  # printed its address).
  printf 'answer\n%s\n' "${QV_ROADS_LINK_MS:-0}" >&3
  set +e
  "$BIN/qvapp" --root "$OUT/app" --bundle "$ROOT/app/bundle" \
    --info "OMEServiceUrl=$PLATFORM" --ifmap en0=lo --peers-control "$CONTROL" "${extra[@]}" "$@" \
    2>"$OUT/roads/$name.stderr.log" 3>&- |
    tee "$log" |
    grep --line-buffered -E '^(\[[0-9.]+s\] road line [0-9]+ passed: |main job: |main loop: )' |
    sed -u -E -e 's/^\[[0-9.]+s\] road line ([0-9]+) passed: /  line \1: /' \
      -e 's/^main job: /  /' -e 's/^main loop: /  main loop: /'
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ]; then
    if grep -q -E 'road line [0-9]+ \([a-z]+\) failed: ' "$log"; then
      sed -n -E '/road line [0-9]+ \([a-z]+\) failed: /,$p' "$log"
    elif grep -q '^main loop stalled' "$log"; then
      sed -n '/^main loop stalled/,$p' "$log"
    else
      tail -n 40 "$log"
      tail -n 20 "$OUT/roads/$name.stderr.log"
    fi
    echo "road $name failed (exit $rc); every screen: $log"
    summary
    exit 1
  fi
  last_screen "$log"
  PASSED+=("$name")
}

summary() {
  echo "summary: ${#PASSED[@]} roads passed (${PASSED[*]})"
  echo "  pictures: $(find "$OUT" -name '*.png' -o -name '*.bmp' -o -name '*.jpg' | wc -l) in $OUT and $OUT/app"
  echo "  every screen of every road: $OUT/roads/<road>.log"
}

ROADS="sign_in remembered register live live_controls record record_list swipe patrol"
ROADS="$ROADS patrol_picture push push_order add_device alarms mixed_rights"
ROADS="$ROADS group_back chooser_back patrol_history_picture alarm_picture add_refresh add_back"
ROADS="$ROADS alarm_pages every_page"
NAMED=$#
[ "$NAMED" -eq 0 ] || ROADS="$*"
# Roads that end signed out after switching pushes, and the account whose
# last registration at the token service must then be "off".
declare -A ENDS_PUSHES_OFF=([push_order]=erin)
# ends_pushes_off ROAD ACCOUNT FROM: the token service's last registration
# for the account since line FROM of its log has status 0.
ends_pushes_off() {
  local last
  if grep -q "token service: port .* cannot be bound" "$OUT/peers.log"; then
    echo "  the token service could not listen; its last registration is not checked"
    return
  fi
  last=$(tail -n "+$(($3 + 1))" "$OUT/peers.log" | grep "SaveDeviceToken for $2," | tail -n 1)
  if [[ "$last" != *", status 0,"* ]]; then
    echo "road $1 failed: the token service's last registration for $2 is not off: ${last:-none}"
    summary
    exit 1
  fi
  echo "  the token service's last registration for $2 is off"
}
for road in $ROADS; do
  # A road that leaves the platform silent ends without waiting for the
  # calls still waiting for it.
  drain=()
  if grep -q '^platform silent' "$ROOT/demo/roads/$road.road"; then drain=(--road-drain 0); fi
  from=$(wc -l <"$OUT/peers.log")
  run_app "$road" --road "$ROOT/demo/roads/$road.road" "${drain[@]}" \
    --audio-sink "wav:$OUT/speaker.wav" --audio-source tone:1000
  if [ -n "${ENDS_PUSHES_OFF[$road]:-}" ]; then ends_pushes_off "$road" "${ENDS_PUSHES_OFF[$road]}" "$from"; fi
done
if [ "$NAMED" -ne 0 ]; then
  summary
  exit 0
fi
# The push road's registration reached the token service, unless its port
# could not be bound.
if grep -q "token service: port .* cannot be bound" "$OUT/peers.log"; then
  grep "token service" "$OUT/peers.log"
  echo "qvapp: the token service could not listen; its registration check is skipped"
elif ! grep -q "SaveDeviceToken for alice" "$OUT/peers.log"; then
  tail -n 40 "$OUT/peers.log"
  echo "qvapp: no SaveDeviceToken reached the token service"
  exit 1
else
  # One line for all of them; every registration stays in peers.log.
  echo "qvpeers: $(grep -c "SaveDeviceToken" "$OUT/peers.log") SaveDeviceToken registration(s)," \
    "$(grep -c "SaveDeviceToken for alice" "$OUT/peers.log") for alice (each in $OUT/peers.log)"
fi
# A last start signs in without the page, prints the mirrored groups and
# devices and, after two 5 s traffic ticks, today's traffic row.
run_app mirror_traffic --sign-in alice:alice-Pa55
summary
