#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer build and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" asan
cd "$ROOT/build/asan"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
# The packed wire and account records hold pointers at unaligned offsets;
# without this the leak check cannot see them and reports the texts they
# point to as lost while their record is still alive.
export LSAN_OPTIONS="${LSAN_OPTIONS:-use_unaligned=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Mesa's software rasteriser renders on the calling thread: its worker
# threads made LeakSanitizer's exit-time scan crash now and then under load.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
export QV_TEST_OUTPUT="$ROOT/build/test-output"
ctest --output-on-failure -j "$(nproc)" "$@"
