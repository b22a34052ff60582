#!/usr/bin/env bash
# Executions per second with 50 connections (wrk, 2 threads) for three calls — "ping", a
# bank search ("globalBank") and a grading call ("gradeAnswer", which records an attempt) —
# against three set-ups in one run:
#   1. one instance on SQLite (the embedded default),
#   2. one instance on PostgreSQL,
#   3. one instance on PostgreSQL behind nginx (what the balancer itself costs),
#   4. two instances on the same PostgreSQL behind nginx (round robin, keep-alive),
# and nginx serving a static file of the same size as the ping answer.
# PostgreSQL runs durable here (fsync on), as SQLite does (synchronous=FULL).
# On a machine of few cores the instances share them with wrk, nginx and PostgreSQL, so
# the CPU time of each is measured (its own user + system time) and a second table
# sets requests/s against the cores left to the instances (cores − wrk − nginx −
# PostgreSQL): two instances scale when that figure is about twice one instance's. One
# instance answers on one request thread, so on two cores it may not use all that is
# left; the third figure is therefore requests per CPU-second of the instances' own time:
# when two instances do as much per CPU-second as one, each added instance with a core of
# its own adds one instance's throughput (2 x that ratio for two).
# Usage: bench/server/scale_bench.sh [seconds per run] [bank questions]
#        (build first; uses $LERNOX_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${1:-8}
questions=${2:-1500}
bin=$root/${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud
source bench/server/lib.sh
bench_begin
export OMP_THREAD_LIMIT=1

echo "== setting up: $questions bank questions, PostgreSQL, nginx" >&2
head -n "$questions" data/questions-dev.jsonl >"$work/bank.jsonl"
"$bin" seed --data "$work/sqlite" --from "$work/bank.jsonl" >/dev/null 2>&1
start_postgres
db=$LERNOX_TEST_DATABASE
"$bin" migrate --from-sqlite "$work/sqlite" --database "$db" >/dev/null

start_instance() { # $1 = name, rest = store options; sets $port and $pid
    local name=$1
    shift
    serve "$name" "$bin" "$@" --trusted-proxy 127.0.0.1
}
start_instance sqlite --data "$work/sqlite"
sqlite_port=$port
sqlite_pid=$pid
start_instance pg-a --database "$db"
pg_a=$port
pg_a_pid=$pid
start_instance pg-b --database "$db"
pg_b=$port
pg_b_pid=$pid

lb_port=$(free_port)
lb1_port=$(free_port)
static_port=$(free_port)
mkdir -p "$work/www" "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
$([ "$(id -u)" = 0 ] && echo "user root;")
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
    upstream lernox {
        server 127.0.0.1:$pg_a;
        server 127.0.0.1:$pg_b;
        keepalive 64;
    }
    upstream lernox_one {
        server 127.0.0.1:$pg_a;
        keepalive 64;
    }
    server {
        listen 127.0.0.1:$lb1_port;
        location / {
            proxy_pass http://lernox_one;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
        }
    }
    server {
        listen 127.0.0.1:$lb_port;
        location / {
            proxy_pass http://lernox;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
        }
    }
    server { listen 127.0.0.1:$static_port; root $work/www; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' >/dev/null 2>&1 &
nginx_pid=$!
servers+=($nginx_pid)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$lb_port/" && break || sleep 0.1; done

sqlite_token=$(sign_in "http://127.0.0.1:$sqlite_port/v1")
pg_token=$(sign_in "http://127.0.0.1:$pg_a/v1")
[ -n "$sqlite_token" ] && [ -n "$pg_token" ] || { echo "sign-in failed" >&2; exit 1; }

execute() { # $1 = port, $2 = token, $3 = execution body
    curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $2" -H 'Content-Type: application/json' \
        -d "$3" "http://127.0.0.1:$1/v1/functions/tavil-api/executions"
}
ping_body='{"body":"{\"action\":\"ping\"}","async":false}'
search_body='{"body":"{\"action\":\"globalBank\",\"query\":\"solve the quadratic equation for x\",\"count\":20}","async":false}'
# A question with a reference answer, the same one in both stores (the bank was copied).
question=$(execute "$sqlite_port" "$sqlite_token" "$search_body" | python3 -c '
import json, sys
body = json.loads(json.load(sys.stdin)["responseBody"])
print(body["questions"][0]["id"])')
grade_body="{\"body\":\"{\\\"action\\\":\\\"gradeAnswer\\\",\\\"questionID\\\":\\\"$question\\\",\\\"answer\\\":\\\"x = 3\\\",\\\"durationSeconds\\\":20,\\\"trouble\\\":1}\",\"async\":false}"
for body in "$ping_body" "$search_body" "$grade_body"; do
    for target in "$sqlite_port $sqlite_token" "$lb_port $pg_token"; do
        # shellcheck disable=SC2086
        answer=$(execute $target "$body")
        code=$(printf '%s' "$answer" | python3 -c 'import json,sys; print(json.load(sys.stdin)["responseStatusCode"])')
        [ "$code" = 200 ] || { echo "probe answered $code: $answer" >&2; exit 1; }
    done
done
ping_size=$(execute "$sqlite_port" "$sqlite_token" "$ping_body" | wc -c)
head -c "$ping_size" /dev/zero | tr '\0' 'x' >"$work/www/static.json"

for call in ping search grade; do
    eval "body=\$${call}_body"
    wrk_script "sqlite-$call" "$sqlite_token" "$body"
    wrk_script "pg-$call" "$pg_token" "$body"
done

ticks() { # pids... -> user + system clock ticks of them and their children now alive
    local total=0 p
    for p in "$@" $(for q in "$@"; do ps -o pid= --ppid "$q" 2>/dev/null; done); do
        total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
clk=$(getconf CLK_TCK)
rate() { # url script instance-pids...; sets $result ("rps/s (p99 ...)"), $rps, $instance_cores, $other_cores
    local url=$1 script=$2
    shift 2
    local before_i before_o out
    before_i=$(ticks "$@")
    before_o=$(ticks "$nginx_pid" "$PG_PID")
    # wrk's own CPU time: the subshell's children times, as `times` reports them.
    out=$( (if [ -n "$script" ]; then wrk -t2 -c50 -d"${seconds}s" --latency -s "$script" "$url"; else
        wrk -t2 -c50 -d"${seconds}s" --latency "$url"; fi; times) )
    local wrk_seconds
    wrk_seconds=$(printf '%s\n' "$out" | tail -1 | awk '{
        split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
    instance_cores=$(python3 -c "print(($(ticks "$@") - $before_i) / $clk / $seconds)")
    other_cores=$(python3 -c "print(($(ticks "$nginx_pid" "$PG_PID") - $before_o) / $clk / $seconds + $wrk_seconds / $seconds)")
    local p99 errors
    rps=$(printf '%s\n' "$out" | awk '/Requests\/sec/ {printf "%.0f", $2}')
    p99=$(printf '%s\n' "$out" | awk '$1 == "99%" {print $2}')
    errors=$(printf '%s\n' "$out" | awk '/Non-2xx/ {print " non-2xx " $4}')
    result="$rps/s (p99 $p99$errors)"
}
path=/v1/functions/tavil-api/executions
cores=$(getconf _NPROCESSORS_ONLN) # not nproc: it obeys OMP_THREAD_LIMIT
rate "http://127.0.0.1:$static_port/static.json" "" "$nginx_pid"
static=$result
printf '%-7s| %-26s| %-26s| %-26s| %-26s\n' call "SQLite, one" "PostgreSQL, one" "PostgreSQL, one + nginx" \
    "PostgreSQL, two + nginx"
scaling=()
for call in ping search grade; do
    rate "http://127.0.0.1:$sqlite_port$path" "$work/sqlite-$call.lua" "$sqlite_pid"
    one_sqlite=$result
    rate "http://127.0.0.1:$pg_a$path" "$work/pg-$call.lua" "$pg_a_pid"
    one_pg=$result
    rate "http://127.0.0.1:$lb1_port$path" "$work/pg-$call.lua" "$pg_a_pid"
    one_lb=$result
    rps1=$rps i1=$instance_cores o1=$other_cores
    rate "http://127.0.0.1:$lb_port$path" "$work/pg-$call.lua" "$pg_a_pid" "$pg_b_pid"
    two_pg=$result
    rps2=$rps i2=$instance_cores o2=$other_cores
    printf '%-7s| %-26s| %-26s| %-26s| %-26s\n' "$call" "$one_sqlite" "$one_pg" "$one_lb" "$two_pg"
    scaling+=("$(python3 -c "
left1 = max($cores - $o1, 0.05); left2 = max($cores - $o2, 0.05)
per1 = $rps1 / left1; per2 = $rps2 / left2
cpu1 = $rps1 / max($i1, 0.01); cpu2 = $rps2 / max($i2, 0.01)
print(f'%-7s| one: {$rps1}/s, instance {$i1:.2f} cores, others {$o1:.2f} -> {per1:.0f}/s per core left | '
      f'two: {$rps2}/s, instances {$i2:.2f} cores, others {$o2:.2f} -> {per2:.0f}/s per core left | '
      f'two/one {per2 / per1:.2f}x (raw {$rps2 / max($rps1, 1):.2f}x) | '
      f'per instance CPU-second {cpu1:.0f} vs {cpu2:.0f}: two with a core each {2 * cpu2 / cpu1:.2f}x one' % '$call')
")")
done
echo "nginx static file ($ping_size bytes): $static"
echo "Behind nginx, requests/s per core left to the instances (cores $cores minus wrk, nginx and PostgreSQL):"
printf '%s\n' "${scaling[@]}"
echo "(bank of $questions questions; $cores cores shared by wrk, nginx, PostgreSQL and the instances)"
