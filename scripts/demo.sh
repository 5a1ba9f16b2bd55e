#!/usr/bin/env bash
# Installs what is needed, builds the release build and runs the main job.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" release
BIN="$ROOT/build/release/bin"
OUT="$ROOT/build/demo-output"
mkdir -p "$OUT"
cd "$OUT"
"$BIN/qvdemo" "$@"

# Then the app itself, headless, against the simulated platform: it signs in
# with the fixture's account, prints its mirrored device tree, lets the
# traffic counting tick twice (loopback stands for Wi-Fi) and prints today's
# traffic row.
coproc PEERS { exec "$BIN/qvpeers"; }
PEERS_PID_SAVED=$PEERS_PID
trap 'kill "$PEERS_PID_SAVED" 2>/dev/null || true' EXIT
read -r _ _ PLATFORM <&"${PEERS[0]}"
echo "qvpeers: simulated platform at $PLATFORM"
"$BIN/qvapp" --root "$OUT/app" --bundle "$ROOT/app/bundle" \
  --info "OMEServiceUrl=$PLATFORM" --ifmap en0=lo --sign-in alice:alice-Pa55
