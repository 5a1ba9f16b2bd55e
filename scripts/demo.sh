#!/usr/bin/env bash
# Installs what is needed, builds the release build and runs the main job.
# The terminal shows progress, one line per road step as it passes, the
# screen at each road's end (or at a failed step) and a summary. Everything
# in full is kept: install and build output in build/demo-output/setup.log,
# every screen of every road in build/demo-output/roads/<road>.log.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$ROOT/build/release/bin"
OUT="$ROOT/build/demo-output"

# demo.sh [folder [milliseconds]]: the folder of the snapshot and the
# recording, taken from where the command was started and made when it is
# missing. Both are checked before the install and the build, so a typing
# slip costs nothing.
ARGS=()
if [ $# -gt 2 ]; then
  echo "usage: $0 [folder [milliseconds]]" >&2
  exit 2
fi
if [ $# -ge 2 ]; then
  if ! [[ "$2" =~ ^[0-9]{1,7}$ ]] || [ "$((10#$2))" -lt 1 ]; then
    echo "demo: the video length $2 is not a whole number of milliseconds from 1 to 9999999" >&2
    exit 2
  fi
fi
if [ $# -ge 1 ]; then
  DIR="$1"
  if [ -z "$DIR" ]; then
    echo "demo: the output folder is an empty name" >&2
    exit 2
  fi
  case "$DIR" in /*) ;; *) DIR="$PWD/$DIR" ;; esac
  if ! err="$(mkdir -p -- "$DIR" 2>&1)"; then
    echo "demo: the output folder $1 cannot be made: ${err##*: }" >&2
    exit 2
  fi
  probe="$DIR/.qvdemo-write-check.$$"
  if ! err="$( { : >"$probe"; } 2>&1)"; then
    echo "demo: the output folder $1 cannot be written: ${err##*: }" >&2
    exit 2
  fi
  rm -f -- "$probe"
  ARGS+=("$(cd "$DIR" && pwd)")
fi
[ $# -lt 2 ] || ARGS+=("$((10#$2))")
mkdir -p "$OUT/roads"
SETUP_LOG="$OUT/setup.log"
: >"$SETUP_LOG"
source "$ROOT/scripts/quiet.sh"

echo "install: Debian packages (output in $SETUP_LOG)"
quiet_step install bash "$ROOT/scripts/install-deps.sh"
echo "build: release (output in $SETUP_LOG)"
# The main job runs as a deployment would: with the deployment's values set
# when the build is configured (here texts of the demo's own; the simulated
# peers are built with the same ones and refuse any other).
quiet_build bash "$ROOT/scripts/build.sh" release \
  -DQV_SERVICE_NAMESPACE=http://demo.qvclient.example/Service \
  -DQV_TOKEN_NAMESPACE=http://demo.qvclient.example/TokenService/ \
  -DQV_UPDATE_SALT=Dm0sLt \
  -DQV_TRAVERSAL_TAG=QVDM \
  -DQV_LAN_SALT=demoLanSlt \
  -DQV_LOGIN_SALT=demo-login-salt

cd "$OUT"
# The SDK's own road: its report lines on the terminal, the decoders' and
# peers' chatter only in its log.
echo "road sdk"
set +e
"$BIN/qvdemo" "${ARGS[@]}" 2>"$OUT/roads/sdk.stderr.log" | tee "$OUT/roads/sdk.log" | grep --line-buffered '^qvdemo: ' | sed -u 's/^/  /'
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" -ne 0 ]; then
  echo "road sdk failed (exit $rc); in full: $OUT/roads/sdk.log"
  tail -n 30 "$OUT/roads/sdk.log"
  exit "$rc"
fi

# Then the app itself, headless, against the simulated platform: it signs in
# through its sign-in page with the fixture's account, printing the progress
# screens and the tab bar; a second start shows the remembered account; a
# third registers a new account by e-mail and signs in with it; a fourth
# prints the mirrored tree and today's traffic row.
bash "$ROOT/scripts/app-roads.sh" "$BIN" "$OUT"
