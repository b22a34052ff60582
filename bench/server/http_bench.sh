#!/usr/bin/env bash
# Executions per second of "ping" and "embedding" through lernox-cloud on loopback with
# 50 concurrent connections (wrk, latency percentiles), and nginx serving a static file
# of the same size as the ping execution answer in the same run, with one worker and with
# one per core; prints the ratio of ping executions to nginx.
# Usage: bench/server/http_bench.sh [seconds]   (build first; uses $LERNOX_BUILD_DIR or build/)
# With LERNOX_BASELINE_BIN=path/to/another/lernox-cloud the ping is also measured
# against that binary in the same run (before/after comparisons on a shared machine).
# ROUNDS=n (default 3) repeats the measurements in turn, so that each round sees the same
# load from whatever else runs on the machine; the summary gives median and range.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
rounds=${ROUNDS:-3}
bin=${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud
baseline=${LERNOX_BASELINE_BIN:-}
source bench/server/lib.sh
bench_begin
[ -z "${KEEP:-}" ] || trap - EXIT # KEEP=1 leaves the instances, nginx and $work for a look

if [ -n "$baseline" ]; then
    start_server baseline "$baseline"
    baseline_base=$base
    wrk_script baseline-ping "$token" '{"body":"{\"action\":\"ping\"}","async":false}'
fi
start_server current "$bin"
wrk_script ping "$token" '{"body":"{\"action\":\"ping\"}","async":false}'
wrk_script embedding "$token" '{"body":"{\"action\":\"embedding\",\"text\":\"Slow algebra questions about quadratic equations\",\"inputType\":\"search_query\"}","async":false}'

ping_size=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $token" -H 'Content-Type: application/json' \
    -d '{"body":"{\"action\":\"ping\"}","async":false}' "$base/functions/tavil-api/executions" | wc -c)

mkdir -p "$work/www"
chmod 755 "$work/www"
head -c "$ping_size" /dev/zero | tr '\0' 'x' >"$work/www/static.json"
start_nginx() { # NAME WORKERS PORT
    mkdir -p "$work/$1"
    cat >"$work/$1/nginx.conf" <<CONF
worker_processes $2;
user root;
pid $work/$1/nginx.pid;
error_log $work/$1/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/$1; proxy_temp_path $work/$1; fastcgi_temp_path $work/$1;
    uwsgi_temp_path $work/$1; scgi_temp_path $work/$1;
    server { listen 127.0.0.1:$3; root $work/www; }
}
CONF
    nginx -c "$work/$1/nginx.conf" -g 'daemon off;' &
    servers+=($!)
}
start_nginx nginx 1 18788
start_nginx nginx-cores auto 18789
sleep 0.5

run() { # label url [script]; prints wrk's figures and sets $rps
    echo "== $1"
    local out
    if [ -n "${3:-}" ]; then
        out=$(wrk -t2 -c50 -d"${seconds}s" --latency -s "$3" "$2")
    else
        out=$(wrk -t2 -c50 -d"${seconds}s" --latency "$2")
    fi
    echo "$out" | grep -E 'Requests/sec|50%|99%|Non-2xx|Socket errors' || true
    rps=$(echo "$out" | sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p')
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
summary() { # label values...: median (min-max)
    local label=$1
    shift
    printf '%s: %s\n' "$label" "$(printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.2f (%.2f-%.2f over %d rounds)", m, v[1], v[NR], NR }')"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

ping_ratios=() cores_ratios=() baseline_ratios=() gains=()
for round in $(seq "$rounds"); do
    echo "-- round $round of $rounds (load average $(load))"
    if [ -n "$baseline" ]; then
        run "baseline ping execution ($baseline)" "$baseline_base/functions/tavil-api/executions" "$work/baseline-ping.lua"
        baseline_rps=$rps
    fi
    run "ping execution ($ping_size bytes)" "$base/functions/tavil-api/executions" "$work/ping.lua"
    ping_rps=$rps
    [ "$round" = 1 ] && run "embedding execution" "$base/functions/tavil-api/executions" "$work/embedding.lua"
    run "nginx static file ($ping_size bytes), 1 worker" "http://127.0.0.1:18788/static.json"
    nginx_rps=$rps
    run "nginx static file ($ping_size bytes), 1 worker per core" "http://127.0.0.1:18789/static.json"
    cores_rps=$rps
    ping_ratios+=("$(ratio "$ping_rps" "$nginx_rps")")
    cores_ratios+=("$(ratio "$ping_rps" "$cores_rps")")
    line="ping / nginx: ${ping_ratios[-1]}, ping / nginx per core: ${cores_ratios[-1]}"
    if [ -n "$baseline" ]; then
        baseline_ratios+=("$(ratio "$baseline_rps" "$nginx_rps")")
        gains+=("$(ratio "$ping_rps" "$baseline_rps")")
        line="baseline ping / nginx: ${baseline_ratios[-1]}, $line, ping / baseline: ${gains[-1]}"
    fi
    echo "$line"
done
echo "-- summary (load average at the end $(load))"
if [ -n "$baseline" ]; then
    summary "baseline ping / nginx" "${baseline_ratios[@]}"
    summary "ping / baseline ping" "${gains[@]}"
fi
summary "ping / nginx per core" "${cores_ratios[@]}"
summary "ping / nginx" "${ping_ratios[@]}"
