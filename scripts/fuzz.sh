#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan + UBSan) in build-fuzz/ and runs
# each for a bounded time. Every fuzz/<name>.cpp is a target named <name>.
#   scripts/fuzz.sh [target...]     FUZZ_SECONDS=60 by default per target
# Seeds come from fuzz/corpus/<name>/; the growing corpus and any crash files
# stay in build-fuzz/. Exits non-zero when a target found a crash. Targets that
# time their units (answer_grading) keep slow ones in build-fuzz/slow/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LERNOX_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for source in fuzz/*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    # clang-14 cannot emit coroutines with coverage plus UBSan's "function" check
    # ("Cannot represent a difference across sections"), so that one check is off.
    flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DLERNOX_FUZZ=ON -DLERNOX_BUILD_APP=OFF -DLERNOX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" -j2

status=0
summary=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    slow="$build/slow/$target"
    mkdir -p "$slow"
    log="$build/$target.log"
    echo "== $target for ${seconds}s"
    set +e
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
        LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp LERNOX_FUZZ_SLOW_DIR="$slow" \
        "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1
    rc=$?
    set -e
    runs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -1 || true)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    crashes=$(find "$artifacts" -type f | wc -l)
    if [ $rc -ne 0 ] || [ "$crashes" -ne 0 ]; then
        status=1
        summary+=("$target: FOUND A PROBLEM (exit $rc, $crashes artifact(s) in $artifacts); see $log")
        tail -40 "$log"
    else
        slowest=$(grep -o 'slow unit: [0-9]* ms' "$log" | grep -o '[0-9]*' | sort -n | tail -1 || true)
        summary+=("$target: ${runs:-no run count}, $cov, corpus $(ls "$corpus" | wc -l) inputs, no findings, $(ls "$slow" | wc -l) slow unit(s)${slowest:+ (slowest ${slowest} ms, kept in $slow)}")
    fi
done
printf '%s\n' "${summary[@]}"
exit $status
