#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each one from its seed
# corpus (a copy, so the committed seeds stay as they are). Fails on the first target
# that finds a crash, a sanitizer report or a broken rule; the input is kept under
# build-fuzz/findings/. Without clang it says so and ends with 77 (a skip, to ./test.sh,
# which it tells in RELMARK_SKIPPED_FILE when that is set).
# Usage: bash fuzz/run.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
# Every fuzz/*_fuzz.cpp is a target, as the build makes them.
targets=()
for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
build=build-fuzz
compiler=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$compiler" ]; then
  reason="clang++ is not installed (apt-get install clang libclang-rt-14-dev)"
  echo "fuzz: skipped ($reason)"
  [ -n "${RELMARK_SKIPPED_FILE:-}" ] && printf 'fuzz\tevery target\t%s\n' "$reason" >>"$RELMARK_SKIPPED_FILE"
  exit 77
fi

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/findings"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

summary=()
failed=0
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log="$work/$target.log"
  echo "== $target: ${seconds} s"
  status=0
  "$build/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    summary+=("$(printf '%-18s FAILED (exit %d) after %s executions' "$target" "$status" "${runs:-?}")")
    failed=1
  else
    summary+=("$(printf '%-18s %12s executions' "$target" "${runs:-?}")")
  fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: crashing inputs are in $build/findings/" >&2
fi
exit "$failed"
