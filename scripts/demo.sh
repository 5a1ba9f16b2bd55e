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

# The SDK takes a recording's file name of at most 255 bytes, and the
# recording is the longest file name the demo puts into the folder, so the
# folder's absolute path may take at most 255 - 19 bytes. A test ties both
# numbers to the SDK's own.
SDK_FILE_NAME_MAX=255
LONGEST_FILE=/live_recording.qvv
FOLDER_MAX=$((SDK_FILE_NAME_MAX - ${#LONGEST_FILE}))

usage() {
  cat <<EOF
usage: bash scripts/demo.sh [folder [milliseconds]]
  folder        where the snapshot and the recording go (build/demo-output
                when not given); made when missing; a relative folder is
                taken from where the command is started. Its absolute path
                may take at most $FOLDER_MAX bytes. A folder whose name begins
                with "-" is given as ./-x
  milliseconds  how long the live video runs, a whole number from 1 to 9999999
  -h, --help    this text
EOF
}

# Both arguments are checked before the install and the build, so a typing
# slip costs nothing.
for a in "$@"; do
  case "$a" in
    -h | --help)
      usage
      exit 0
      ;;
  esac
done
for a in "$@"; do
  case "$a" in
    -*)
      echo "demo: unknown option $a" >&2
      usage >&2
      exit 2
      ;;
  esac
done
if [ $# -gt 2 ]; then
  usage >&2
  exit 2
fi
if [ $# -ge 2 ]; then
  if ! [[ "$2" =~ ^[0-9]{1,7}$ ]] || [ "$((10#$2))" -lt 1 ]; then
    echo "demo: the video length $2 is not a whole number of milliseconds from 1 to 9999999" >&2
    exit 2
  fi
fi
TYPED="${1-build/demo-output}"
DIR="${1-$OUT}"
if [ -z "$DIR" ]; then
  echo "demo: the output folder is an empty name" >&2
  exit 2
fi
# Made absolute from where the command was started, as the shell's own cd
# would: "." and ".." are taken by their spelling and no link is followed,
# so the path is the one the user named. Its length counts in bytes.
case "$DIR" in /*) ;; *) DIR="$PWD/$DIR" ;; esac
DIR="$(realpath -s -m -- "$DIR")"
LEN="$(printf '%s' "$DIR" | LC_ALL=C wc -c)"
if [ "$LEN" -gt "$FOLDER_MAX" ]; then
  echo "demo: the output folder $TYPED is $LEN bytes long as an absolute path ($DIR);" \
    "at most $FOLDER_MAX fit, as the SDK takes file names of at most $SDK_FILE_NAME_MAX bytes" \
    "and the recording adds $LONGEST_FILE" >&2
  exit 2
fi
if ! err="$(mkdir -p -- "$DIR" 2>&1)"; then
  echo "demo: the output folder $TYPED cannot be made: ${err##*: }" >&2
  exit 2
fi
probe="$DIR/.qvdemo-write-check.$$"
if ! err="$( { : >"$probe"; } 2>&1)"; then
  echo "demo: the output folder $TYPED cannot be written: ${err##*: }" >&2
  exit 2
fi
rm -f -- "$probe"
ARGS=("$DIR")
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
