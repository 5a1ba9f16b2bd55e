#!/usr/bin/env bash
# Installs what is needed, builds the release build and runs the main job.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
# The main job runs as a deployment would: with the deployment's values set
# when the build is configured (here texts of the demo's own; the simulated
# peers are built with the same ones and refuse any other).
bash "$ROOT/scripts/build.sh" release \
  -DQV_SERVICE_NAMESPACE=http://demo.qvclient.example/Service \
  -DQV_TOKEN_NAMESPACE=http://demo.qvclient.example/TokenService/ \
  -DQV_UPDATE_SALT=Dm0sLt \
  -DQV_TRAVERSAL_TAG=QVDM \
  -DQV_LAN_SALT=demoLanSlt \
  -DQV_LOGIN_SALT=demo-login-salt
BIN="$ROOT/build/release/bin"
OUT="$ROOT/build/demo-output"
mkdir -p "$OUT"
cd "$OUT"
"$BIN/qvdemo" "$@"

# Then the app itself, headless, against the simulated platform: it signs in
# through its sign-in page with the fixture's account, printing the progress
# screens and the tab bar; a second start shows the remembered account; a
# third registers a new account by e-mail and signs in with it; a fourth
# prints the mirrored tree and today's traffic row.
bash "$ROOT/scripts/app-roads.sh" "$BIN" "$OUT"
