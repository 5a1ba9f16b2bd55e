#!/usr/bin/env bash
# A recording cut short by a kill still plays. The app, headless against the
# simulated platform, walks road "record" and is killed (SIGKILL) 3 s after
# the record tap: the recording file keeps the frames written so far, but
# neither its times nor its index. A second start walks road
# "record_list", which opens that recording from the phone's recordings
# and plays it up to where it stopped.
#   scripts/torn-recording.sh BIN_DIR OUT_DIR
# BIN_DIR holds qvapp and qvpeers (the release build: build/release/bin).
# Every screen goes to OUT_DIR/<road>.log, the side log to
# OUT_DIR/<road>.stderr.log.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$1"
OUT="$2"
KILL_AFTER="${QV_TORN_KILL_AFTER:-3}"
rm -rf "$OUT"
mkdir -p "$OUT"
CONTROL="$OUT/peers.control"
coproc PEERS { exec "$BIN/qvpeers" --control "$CONTROL" 2>"$OUT/peers.log"; }
PEERS_PID_SAVED=$PEERS_PID
APP_PID=""
cleanup() {
  if [ -n "$APP_PID" ]; then kill -KILL "$APP_PID" 2>/dev/null || true; fi
  kill "$PEERS_PID_SAVED" 2>/dev/null || true
}
trap cleanup EXIT
read -r _ _ PLATFORM <&"${PEERS[0]}"
exec 3<>"$CONTROL"
echo "qvpeers: simulated platform at $PLATFORM"
RECORDINGS="$OUT/app/Documents/LocalVideoFile"

# start_app ROAD: the app on ROAD in the background; its pid in APP_PID.
start_app() {
  printf 'answer\n0\n' >&3
  "$BIN/qvapp" --root "$OUT/app" --bundle "$ROOT/app/bundle" \
    --info "OMEServiceUrl=$PLATFORM" --ifmap en0=lo --peers-control "$CONTROL" \
    --road "$ROOT/demo/roads/$1.road" \
    --audio-sink "wav:$OUT/speaker.wav" --audio-source tone:1000 \
    >"$OUT/$1.log" 2>"$OUT/$1.stderr.log" 3>&- &
  APP_PID=$!
}

# The road's passed steps as they come.
steps() { sed -n -E 's/^\[[0-9.]+s\] road line ([0-9]+) passed: /  line \1: /p' "$1"; }

# Header times (offsets 68 and 76) and the last word of a recording.
describe() {
  local f=$1 size
  size=$(stat -c %s "$f")
  echo "  $(basename "$f"): $size bytes," \
    "start time $(od -An -t u8 -j 68 -N 8 "$f" | tr -d ' ')," \
    "end time $(od -An -t u8 -j 76 -N 8 "$f" | tr -d ' ')," \
    "last word $(od -An -t u4 -j $((size - 4)) -N 4 "$f" | tr -d ' ')"
}

echo "road record, killed ${KILL_AFTER} s after the record tap"
start_app record
deadline=$((SECONDS + 180))
until grep -q -E 'road line [0-9]+ passed: tap @btnRecord' "$OUT/record.log" 2>/dev/null; do
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    steps "$OUT/record.log"
    tail -n 40 "$OUT/record.log"
    echo "the app ended before the record tap"
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    steps "$OUT/record.log"
    echo "no record tap within 180 s"
    exit 1
  fi
  sleep 0.05
done
sleep "$KILL_AFTER"
kill -KILL "$APP_PID"
set +e
{ wait "$APP_PID"; } 2>/dev/null
rc=$?
set -e
APP_PID=""
steps "$OUT/record.log"
echo "  killed (exit $rc)"
shopt -s nullglob
files=("$RECORDINGS"/*.qvv)
if [ "${#files[@]}" -ne 1 ]; then
  echo "expected one recording in $RECORDINGS, found ${#files[@]}"
  exit 1
fi
describe "${files[0]}"

echo "road record_list"
start_app record_list
set +e
wait "$APP_PID"
rc=$?
set -e
APP_PID=""
steps "$OUT/record_list.log"
if [ "$rc" -ne 0 ]; then
  sed -n -E '/road line [0-9]+ \([a-z]+\) failed: /,$p' "$OUT/record_list.log" | head -n 60
  echo "road record_list failed (exit $rc); every screen: $OUT/record_list.log"
  exit 1
fi
# The local playback page as it went, until the road saw it end (the road
# plays a remote record afterwards): elapsed time, slider, total time, one
# line per change.
playback_screens() {
  sed -n '1,/passed: wait "button @btnRecordStart"/p' "$OUT/record_list.log" |
  awk '/^page QVRecordPlayView/{p=1; line=""; next}
       /^(page|\[)/{if (p && line != "") print line; p=0; line=""}
       p && /@labCur_timecost|@myPlaySlider|@labTotal_timecost/{sub(/^ +/, ""); line = line (line == "" ? "" : ", ") $0}
       END{if (p && line != "") print line}' | uniq
}
screens=$(playback_screens)
echo "  the playback page:"
echo "$screens" | sed 's/^/    /'
last=$(echo "$screens" | tail -n 1)
if echo "$last" | grep -q '@labTotal_timecost "00:00:00"' ||
  ! echo "$last" | grep -q -E '@myPlaySlider ([0-9]+)/\1 '; then
  echo "the playback page showed no length, or did not play to its end"
  exit 1
fi
echo "the recording cut short by the kill played to its end"
