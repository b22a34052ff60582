#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${LERNOX_BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software OMP_THREAD_LIMIT=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900
