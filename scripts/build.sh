#!/usr/bin/env bash
# Configures and builds into build/ (or $LERNOX_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LERNOX_BUILD_DIR:-build}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.ccache}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${LERNOX_BUILD_TYPE:-RelWithDebInfo} "$@"
fi
cmake --build "$build" -j"$(nproc)"
