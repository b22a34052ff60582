#!/usr/bin/env bash
# scripts/run.sh must never start the app against something that is not its Lernox Cloud:
# a foreign program on the port stops it with one line, an earlier Lernox Cloud is reused,
# and a fresh start waits until the server answers. The app itself is left out (no display).
set -uo pipefail
cloud_bin=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
build="$work/build"
mkdir -p "$build/src/server"
ln -s "$cloud_bin" "$build/src/server/lernox-cloud"
echo "LERNOX_CLOUD_ENDPOINT:STRING=http://127.0.0.1:$port/v1" >"$build/CMakeCache.txt"
mkdir -p "$work/data" && touch "$work/data/.seeded"
run() { env -u DISPLAY -u WAYLAND_DISPLAY LERNOX_SKIP_SETUP=1 LERNOX_BUILD_DIR="$build" LERNOX_CLOUD_DATA="$work/data" \
        XDG_RUNTIME_DIR="$work" bash "$repo/scripts/run.sh" >"$work/out" 2>&1; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

# 1. Something else holds the port: one line, non-zero, no server started.
python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1 &
foreign=$!; pids+=($foreign)
wait_port || fail "the stand-in server did not start"
run && fail "run.sh went on with a foreign program on the port"
grep -q "another program holds 127.0.0.1:$port" "$work/out" || { cat "$work/out"; fail "no plain message for a taken port"; }
grep -q "Built so far" "$work/out" && fail "run.sh reached the app step"
kill "$foreign"; wait "$foreign" 2>/dev/null

# 2. A fresh start waits until the server answers, then goes on (here: no app built); the server stops with the script.
# The very first one has no server log yet, and prints no error about it (nor any other shell error).
[ -e "$work/data/server.log" ] && fail "the case expects a first run without a server log"
run || { cat "$work/out"; fail "a fresh start failed"; }
grep -E "No such file|run\.sh: line [0-9]+:" "$work/out" && { cat "$work/out"; fail "a first run printed an error that is none"; }
grep -q "Built so far" "$work/out" || { cat "$work/out"; fail "run.sh did not reach the app step"; }
grep -q "listening on" "$work/data/server.log" || fail "the server never listened"
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && fail "the server outlived the script"

# 3. A Lernox Cloud from an earlier run is reused, and says so.
"$cloud_bin" serve --listen "127.0.0.1:$port" --data "$work/data" 2>"$work/earlier.log" &
earlier=$!; pids+=($earlier)
wait_port || fail "the earlier server did not start"
run || { cat "$work/out"; fail "reusing an earlier server failed"; }
grep -q "already answers" "$work/out" || { cat "$work/out"; fail "reuse not said"; }
kill -0 "$earlier" || fail "the earlier server was stopped"
echo "run.sh: all cases passed"
