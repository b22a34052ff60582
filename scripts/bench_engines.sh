#!/usr/bin/env bash
# Times the question engines (bench/engines). OMP_THREAD_LIMIT=1 must be set before
# the process starts; the benchmark also re-executes itself with it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LERNOX_BUILD_DIR:-build}
cmake --build "$build" --target engines_bench -j2
export QT_QPA_PLATFORM=offscreen OMP_THREAD_LIMIT=1
"$build/bench/engines/engines_bench" --benchmark_repetitions=${REPS:-5} --benchmark_report_aggregates_only=true "$@"
