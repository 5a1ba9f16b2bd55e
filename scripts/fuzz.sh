#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build/fuzz: the SDK, the
# platform layer, the app and the simulators instrumented for coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer), then runs each target
# for the given number of seconds.
#   bash scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Each target starts from its seeds in tests/fuzz/corpus/<name>; what it
# adds to them is kept in build/fuzz/corpus/<name>, crash inputs in
# build/fuzz/artifacts/<name>/. QV_FUZZ_JOBS (default 1) runs that many
# fuzzing processes per target.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:-60}"
shift || true

bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" fuzz

BUILD="$ROOT/build/fuzz"
if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for f in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    n="$(basename "$f" .cpp)"
    TARGETS+=("${n%_fuzz}")
  done
fi

JOBS="${QV_FUZZ_JOBS:-1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
# Packed records hold pointers at odd offsets.
export LSAN_OPTIONS="${LSAN_OPTIONS:-use_unaligned=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for t in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $t for ${SECONDS_EACH}s"
  PARALLEL=()
  if [ "$JOBS" -gt 1 ]; then PARALLEL=(-jobs="$JOBS" -workers="$JOBS"); fi
  if ! (cd "$artifacts" && "$BUILD/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" \
        "${PARALLEL[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1 \
        "$work" "$ROOT/tests/fuzz/corpus/$t"); then
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: found faults in: ${failed[*]} (inputs in $BUILD/artifacts/)"
  exit 1
fi
echo "fuzz: ${#TARGETS[@]} targets, no fault"
