#!/usr/bin/env bash
# The app, headless, against the simulated platform: a first start signs in
# through the sign-in page, a second start shows the remembered account, a
# third registers a new account by e-mail and signs in with it; then the
# live page, an account with the patrol right walks the patrol tab, push
# notifications arrive, and the second simulated camera is added by serial
# number.
#   scripts/app-roads.sh BIN_DIR OUT_DIR
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$1"
OUT="$2"
rm -rf "$OUT/app"
mkdir -p "$OUT"
coproc PEERS { exec "$BIN/qvpeers" 2>"$OUT/peers.log"; }
PEERS_PID_SAVED=$PEERS_PID
trap 'kill "$PEERS_PID_SAVED" 2>/dev/null || true' EXIT
read -r _ _ PLATFORM <&"${PEERS[0]}"
echo "qvpeers: simulated platform at $PLATFORM"
ROADS="sign_in remembered register live live_controls record record_list swipe patrol"
ROADS="$ROADS patrol_picture push add_device alarms"
ROADS="$ROADS group_back chooser_back patrol_history_picture alarm_picture add_refresh"
for road in $ROADS; do
  echo "qvapp: road $road"
  "$BIN/qvapp" --root "$OUT/app" --bundle "$ROOT/app/bundle" \
    --info "OMEServiceUrl=$PLATFORM" --ifmap en0=lo --road "$ROOT/demo/roads/$road.road" \
    --audio-sink "wav:$OUT/speaker.wav" --audio-source tone:1000
done
# The push road's registration reached the token service, unless its port
# could not be bound.
if grep -q "token service: port .* cannot be bound" "$OUT/peers.log"; then
  grep "token service" "$OUT/peers.log"
  echo "qvapp: the token service could not listen; its registration check is skipped"
elif ! grep -q "SaveDeviceToken for alice" "$OUT/peers.log"; then
  cat "$OUT/peers.log"
  echo "qvapp: no SaveDeviceToken reached the token service"
  exit 1
else
  grep "SaveDeviceToken" "$OUT/peers.log"
fi
# A last start signs in without the page, prints the mirrored groups and
# devices and, after two 5 s traffic ticks, today's traffic row.
echo "qvapp: mirror and traffic"
"$BIN/qvapp" --root "$OUT/app" --bundle "$ROOT/app/bundle" \
  --info "OMEServiceUrl=$PLATFORM" --ifmap en0=lo --sign-in alice:alice-Pa55
