#!/usr/bin/env bash
# Profiles lernox-cloud answering "ping" executions (50 connections from wrk) with
# perf and prints the top entries by own time.
# Usage: bench/server/profile_ping.sh [binary] [seconds]   (build first)
#        LERNOX_PROFILE_STORE=postgresql profiles it on a throwaway PostgreSQL instead of SQLite.
#        LERNOX_PROFILE_BANK=N seeds the first N dev questions into the bank first, and
#        LERNOX_PROFILE_BODY='{"action":"globalBank",...}' profiles that action in place of ping.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud}
seconds=${2:-5}
source bench/server/lib.sh
bench_begin
bench_on_exit() { [ -n "${PERF_DATA:-}" ] && cp "$work/perf.data" "$PERF_DATA" 2>/dev/null; }
store=()
if [ "${LERNOX_PROFILE_STORE:-}" = postgresql ]; then
    start_postgres
    store=(--database "$LERNOX_TEST_DATABASE")
fi
if [ -n "${LERNOX_PROFILE_BANK:-}" ]; then
    [ ${#store[@]} -eq 0 ] || { echo "LERNOX_PROFILE_BANK seeds SQLite only" >&2; exit 1; }
    head -n "$LERNOX_PROFILE_BANK" data/questions-dev.jsonl >"$work/bank.jsonl"
    "$bin" seed --data "$work/current-data" --from "$work/bank.jsonl" >/dev/null 2>&1
fi
start_server current "$bin" "${store[@]}"
server=${servers[-1]}
action=${LERNOX_PROFILE_BODY:-'{"action":"ping"}'}
wrk_script ping "$token" "$(python3 -c 'import json, sys; print(json.dumps({"body": sys.argv[1], "async": False}))' "$action")"
wrk -t1 -c50 -d"$((seconds + 2))s" -s "$work/ping.lua" "$base/functions/tavil-api/executions" >"$work/wrk.txt" &
wrk_pid=$!
sleep 1
perf record -q -F ${PERF_FREQ:-1999} --call-graph ${PERF_CALLGRAPH:-fp} -p "$server" -o "$work/perf.data" -- sleep "$seconds" 2>/dev/null
wait "$wrk_pid"
grep 'Requests/sec' "$work/wrk.txt"
perf report -i "$work/perf.data" --no-children --stdio --percent-limit 1.5 -g none --sort symbol 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -${TOP:-30}
