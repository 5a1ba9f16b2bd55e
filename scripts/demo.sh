#!/usr/bin/env bash
# Installs what is needed, builds the release build and runs the main job.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" release
mkdir -p "$ROOT/build/demo-output"
cd "$ROOT/build/demo-output"
"$ROOT/build/release/bin/qvdemo" "$@"
# Then the app itself, headless: its screens as text, along the built-in road.
exec "$ROOT/build/release/bin/qvapp" --root "$ROOT/build/demo-output/app" \
  --bundle "$ROOT/app/bundle"
