#!/usr/bin/env bash
# Executions per second of "ping" and "embedding" through lernox-cloud on loopback with
# 50 concurrent connections (wrk, latency percentiles), and nginx serving a static file
# of the same size as the ping execution answer in the same run; prints the ratio of
# ping executions to nginx.
# Usage: bench/server/http_bench.sh [seconds]   (build first; uses $LERNOX_BUILD_DIR or build/)
# With LERNOX_BASELINE_BIN=path/to/another/lernox-cloud the ping is also measured
# against that binary in the same run (before/after comparisons on a shared machine).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
bin=${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud
baseline=${LERNOX_BASELINE_BIN:-}
work=$(mktemp -d)
servers=()
nginx_pid=""
cleanup() {
    [ -n "${KEEP:-}" ] && return 0
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source bench/server/bench_common.sh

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

mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work" "$work/www"
head -c "$ping_size" /dev/zero | tr '\0' 'x' >"$work/www/static.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
    server { listen 127.0.0.1:18788; root $work/www; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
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
if [ -n "$baseline" ]; then
    run "baseline ping execution ($baseline)" "$baseline_base/functions/tavil-api/executions" "$work/baseline-ping.lua"
    baseline_rps=$rps
fi
run "ping execution ($ping_size bytes)" "$base/functions/tavil-api/executions" "$work/ping.lua"
ping_rps=$rps
run "embedding execution" "$base/functions/tavil-api/executions" "$work/embedding.lua"
run "nginx static file ($ping_size bytes)" "http://127.0.0.1:18788/static.json"
nginx_rps=$rps
if [ -n "$baseline" ]; then
    echo "baseline ping / nginx: $(awk -v a="$baseline_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')"
fi
echo "ping / nginx: $(awk -v a="$ping_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')"
