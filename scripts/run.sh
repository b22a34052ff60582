#!/usr/bin/env bash
# Sets everything up, builds, starts the local Lernox Cloud on loopback and then the app.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${LERNOX_SKIP_SETUP:-}" ] || bash scripts/setup.sh   # skipped by callers that built already
build=${LERNOX_BUILD_DIR:-build}
data=${LERNOX_CLOUD_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/lernox-cloud}
mkdir -p "$data"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
cloud_bin="$build/src/server/lernox-cloud"

# The app talks to the endpoint it was built with.
endpoint=$(grep -E '^LERNOX_CLOUD_ENDPOINT' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2 || true)
endpoint=${endpoint:-http://127.0.0.1:8787/v1}
listen=$(echo "$endpoint" | sed -E 's#^https?://([^/]+)/.*#\1#')

# What answers at the endpoint: "lernox" (a Lernox Cloud), "other" (something else), "none".
probe() {
    local body
    if ! body=$(curl -s -m 2 -H 'X-Appwrite-Project: lernox' "$endpoint/account" 2>/dev/null); then
        curl -s -o /dev/null -m 2 "$endpoint/" 2>/dev/null && echo other || echo none
        return
    fi
    case "$body" in *general_unauthorized_scope*) echo lernox ;; *) echo other ;; esac
}

if [ -x "$cloud_bin" ]; then
    case $(probe) in
    lernox)
        echo "run: a Lernox Cloud from an earlier run already answers at $endpoint; using it."
        ;;
    other)
        echo "run: another program holds $listen, so Lernox Cloud cannot start there; stop it (ss -ltnp shows which) and run again." >&2
        exit 1
        ;;
    none)
        if [ ! -e "$data/.seeded" ]; then
            echo "run: filling the starter question bank (first run only, about half a minute)..."
            OMP_THREAD_LIMIT=1 "$cloud_bin" seed --data "$data" && touch "$data/.seeded" ||
                echo "run: the starter bank could not be filled (see above); starting with what is there." >&2
        fi
        log="$data/server.log"
        # The log's lines so far (none on a first run: no log yet, and nothing to say about it).
        start=0
        [ -f "$log" ] && start=$(wc -l <"$log")
        OMP_THREAD_LIMIT=1 "$cloud_bin" serve --listen "$listen" --data "$data" 2>>"$log" &
        cloud=$!
        trap 'kill $cloud 2>/dev/null || true' EXIT
        # Wait until it answers or has given up; never start the app against something else.
        state=none
        for _ in $(seq 300); do
            state=$(probe)
            [ "$state" = lernox ] && break
            kill -0 "$cloud" 2>/dev/null || { state=failed; break; }
            sleep 0.1
        done
        if [ "$state" != lernox ]; then
            reason=$(tail -n +"$((start + 1))" "$log" | grep -v '^\s*$' | tail -1)
            echo "run: Lernox Cloud did not start at $listen (${reason:-no answer within 30 s}); free the port or see $log, then run again." >&2
            exit 1
        fi
        ;;
    esac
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
