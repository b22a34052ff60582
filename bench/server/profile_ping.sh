#!/usr/bin/env bash
# Profiles lernox-cloud answering "ping" executions (50 connections from wrk) with
# perf and prints the top entries by own time.
# Usage: bench/server/profile_ping.sh [binary] [seconds]   (build first)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud}
seconds=${2:-5}
work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    [ -n "${PERF_DATA:-}" ] && cp "$work/perf.data" "$PERF_DATA" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$bin" serve --listen 127.0.0.1:0 --data "$work/data" 2>"$work/server.log" &
server=$!
port=""
for _ in $(seq 100); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/server.log" | grep -o '[0-9]*$' || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log"; exit 1; }
base=http://127.0.0.1:$port/v1
curl -s -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
    -d '{"userId":"unique()","email":"bench@example.com","password":"bench password"}' "$base/account"
token=$(curl -s -D - -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
    -d '{"email":"bench@example.com","password":"bench password"}' "$base/account/sessions/email" |
    tr -d '\r' | sed -n 's/^X-Fallback-Cookies: {"a_session_lernox":"\(.*\)"}$/\1/p' | sed 's#\\/#/#g')
[ -n "$token" ] || { echo "sign-in failed"; exit 1; }
printf '%s' '{"body":"{\"action\":\"ping\"}","async":false}' >"$work/ping.json"
cat >"$work/ping.lua" <<LUA
wrk.method = "POST"
local file = io.open("$work/ping.json", "rb")
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Appwrite-Project"] = "lernox"
wrk.headers["X-Appwrite-Session"] = "$token"
LUA
wrk -t1 -c50 -d"$((seconds + 2))s" -s "$work/ping.lua" "$base/functions/tavil-api/executions" >"$work/wrk.txt" &
wrk_pid=$!
sleep 1
perf record -q -F ${PERF_FREQ:-1999} --call-graph ${PERF_CALLGRAPH:-fp} -p "$server" -o "$work/perf.data" -- sleep "$seconds" 2>/dev/null
wait "$wrk_pid"
grep 'Requests/sec' "$work/wrk.txt"
perf report -i "$work/perf.data" --no-children --stdio --percent-limit 1.5 -g none --sort symbol 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -${TOP:-30}
