#!/usr/bin/env bash
# The app, headless, against the simulated platform: a first start signs in
# through the sign-in page, a second start shows the remembered account, a
# third registers a new account by e-mail and signs in with it.
#   scripts/app-roads.sh BIN_DIR OUT_DIR
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$1"
OUT="$2"
rm -rf "$OUT/app"
mkdir -p "$OUT"
coproc PEERS { exec "$BIN/qvpeers"; }
PEERS_PID_SAVED=$PEERS_PID
trap 'kill "$PEERS_PID_SAVED" 2>/dev/null || true' EXIT
read -r _ _ PLATFORM <&"${PEERS[0]}"
echo "qvpeers: simulated platform at $PLATFORM"
for road in sign_in remembered register live record; do
  echo "qvapp: road $road"
  "$BIN/qvapp" --root "$OUT/app" --bundle "$ROOT/app/bundle" \
    --info "OMEServiceUrl=$PLATFORM" --ifmap en0=lo --road "$ROOT/demo/roads/$road.road"
done
# A last start signs in without the page, prints the mirrored groups and
# devices and, after two 5 s traffic ticks, today's traffic row.
echo "qvapp: mirror and traffic"
"$BIN/qvapp" --root "$OUT/app" --bundle "$ROOT/app/bundle" \
  --info "OMEServiceUrl=$PLATFORM" --ifmap en0=lo --sign-in alice:alice-Pa55
