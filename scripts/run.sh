#!/usr/bin/env bash
# Sets everything up, builds, starts the local Lernox Cloud on loopback and then the app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${LERNOX_BUILD_DIR:-build}
data=${LERNOX_CLOUD_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/lernox-cloud}
mkdir -p "$data"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

if [ -x "$build/src/server/lernox-cloud" ]; then
    if [ ! -e "$data/.seeded" ]; then
        OMP_THREAD_LIMIT=1 "$build/src/server/lernox-cloud" seed --data "$data" && touch "$data/.seeded" || true
    fi
    OMP_THREAD_LIMIT=1 "$build/src/server/lernox-cloud" serve --data "$data" 2>>"$data/server.log" &
    cloud=$!
    trap 'kill $cloud 2>/dev/null || true' EXIT
    sleep 1
fi
if [ -x "$build/src/app/lernox" ]; then
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: start Lernox from a desktop session (or run under xvfb-run)." >&2
        exit 1
    fi
    "$build/src/app/lernox"
else
    echo "Built so far:"; find "$build" -maxdepth 4 -type f -executable -name 'lernox*' | sort
fi
