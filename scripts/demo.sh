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
# through its sign-in page with the fixture's account, printing the progress
# screens and the tab bar; a second start shows the remembered account; a
# third registers a new account by e-mail and signs in with it; a fourth
# prints the mirrored tree and today's traffic row.
bash "$ROOT/scripts/app-roads.sh" "$BIN" "$OUT"
