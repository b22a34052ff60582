#!/usr/bin/env bash
# Ping latency while other requests keep an instance busy, against its latency idle, and
# the instance's own CPU time per 10,000 signed-in pings — side by side in one run:
#   for each binary (the current build, and LERNOX_BEFORE_BINARY when given) and each
#   store (SQLite, PostgreSQL):
#     - pings at a steady rate (lernox-class-load --ping) on the idle instance: p50/p99,
#     - the same while 8 connections (wrk) send bank searches without pause,
#     - the same while 8 connections send gradings (each records an attempt),
#     - pings as fast as 50 connections go (wrk) for the CPU time per 10,000.
# Usage: bench/server/ping_under_load.sh [seconds per run] [pings per second] [bank questions]
#   LERNOX_BEFORE_BINARY=FILE   also run an older build first
#   LERNOX_VARIANTS="NAME=ARGS;..."   also run the current build with these serve arguments
#                                     (e.g. "nice0=--worker-nice 0;nice19=--worker-nice 19")
#   LERNOX_ROUNDS=N   idle / searching / grading windows taken N times in turn (default 1);
#                     each figure is then the median over the rounds, so one window
#                     disturbed by the rest of the machine does not decide it
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${1:-10}
rate=${2:-200}
questions=${3:-1500}
build=$root/${LERNOX_BUILD_DIR:-build}
load=$build/bench/server/lernox-class-load
source bench/server/lib.sh
bench_begin
export OMP_THREAD_LIMIT=1

# Entries NAME:BINARY[:SERVE ARGUMENTS].
binaries=("current:$build/src/server/lernox-cloud")
[ -n "${LERNOX_BEFORE_BINARY:-}" ] && binaries=("before:$LERNOX_BEFORE_BINARY" "${binaries[@]}")
if [ -n "${LERNOX_VARIANTS:-}" ]; then
    IFS=';' read -r -a variants <<<"$LERNOX_VARIANTS"
    for variant in "${variants[@]}"; do
        binaries+=("${variant%%=*}:$build/src/server/lernox-cloud:${variant#*=}")
    done
fi

echo "== setting up: $questions bank questions, PostgreSQL" >&2
head -n "$questions" data/questions-dev.jsonl >"$work/bank.jsonl"
"$build/src/server/lernox-cloud" seed --data "$work/seed" --from "$work/bank.jsonl" >/dev/null 2>&1
start_postgres
db_base=$LERNOX_TEST_DATABASE
pg_sock=${db_base#*host=}

printf '%-9s %-11s| %-20s| %-28s| %-28s| %s\n' binary store "ping idle p50/p99" "ping under searches p99" \
    "ping under gradings p99" "CPU s per 10,000 pings"
n=0
for entry in "${binaries[@]}"; do
    name=${entry%%:*}
    bin=${entry#*:}
    extra=()
    if [[ $bin == *:* ]]; then
        read -r -a extra <<<"${bin#*:}"
        bin=${bin%%:*}
    fi
    for store in sqlite postgresql; do
        n=$((n + 1))
        if [ "$store" = sqlite ]; then
            cp -r "$work/seed" "$work/data$n"
            options=(--data "$work/data$n")
        else
            psql -h "$pg_sock" -U postgres -d postgres -qAt -c "CREATE DATABASE bench$n" >/dev/null
            db="postgresql://postgres@/bench$n?host=$pg_sock"
            "$bin" migrate --from-sqlite "$work/seed" --database "$db" >/dev/null
            options=(--database "$db")
        fi
        start_server "serve$n" "$bin" "${options[@]}" "${extra[@]}"
        server=$pid
        search_body='{"body":"{\"action\":\"globalBank\",\"query\":\"solve the quadratic equation for x\",\"count\":20}","async":false}'
        question=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $token" \
            -H 'Content-Type: application/json' -d "$search_body" "$base/functions/tavil-api/executions" |
            python3 -c 'import json,sys; print(json.loads(json.load(sys.stdin)["responseBody"])["questions"][0]["id"])')
        grade_body="{\"body\":\"{\\\"action\\\":\\\"gradeAnswer\\\",\\\"questionID\\\":\\\"$question\\\",\\\"answer\\\":\\\"x = 3\\\",\\\"durationSeconds\\\":20,\\\"trouble\\\":1}\",\"async\":false}"
        wrk_script "search$n" "$token" "$search_body"
        wrk_script "grade$n" "$token" "$grade_body"
        wrk_script "ping$n" "$token" '{"body":"{\"action\":\"ping\"}","async":false}'

        ping() { "$load" --target "127.0.0.1:$port" --ping "$token" --rate "$rate" --seconds "$seconds"; }
        p99() { sed -n 's/.*p99 \([0-9.]*\) ms.*/\1/p'; }
        p50() { sed -n 's/.*p50 \([0-9.]*\) ms.*/\1/p'; }
        under() { # $1 = wrk script: ping while 8 connections keep sending it
            wrk -t1 -c8 -d"$((seconds + 3))s" -s "$work/$1.lua" "$base/functions/tavil-api/executions" \
                >"$work/$1.wrk" 2>&1 &
            local wrk_pid=$!
            sleep 1
            ping
            wait "$wrk_pid"
        }
        idle50s=() idle99s=() s99s=() g99s=() searchess=() gradess=()
        for _ in $(seq "${LERNOX_ROUNDS:-1}"); do
            idle=$(ping)
            searching=$(under "search$n")
            grading=$(under "grade$n")
            idle50s+=("$(printf '%s' "$idle" | p50)")
            idle99s+=("$(printf '%s' "$idle" | p99)")
            s99s+=("$(printf '%s' "$searching" | p99)")
            g99s+=("$(printf '%s' "$grading" | p99)")
            searchess+=("$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/search$n.wrk")")
            gradess+=("$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/grade$n.wrk")")
        done
        median() { python3 -c "import statistics, sys; print(f'{statistics.median(map(float, sys.argv[1:])):g}')" "$@"; }
        ratio() { python3 -c "print(f'{float($1)/max(float($2),1e-9):.1f}')"; }
        idle50=$(median "${idle50s[@]}")
        idle99=$(median "${idle99s[@]}")
        s99=$(median "${s99s[@]}")
        g99=$(median "${g99s[@]}")
        searches=$(median "${searchess[@]}")
        grades=$(median "${gradess[@]}")
        [ "${LERNOX_ROUNDS:-1}" -gt 1 ] && echo "$name $store p99 by round: idle ${idle99s[*]}; searching ${s99s[*]}; grading ${g99s[*]}" >&2

        # The instance's own CPU time (user + system) across a run of pings as fast as they go.
        cpu_before=$(awk '{print $14 + $15}' "/proc/$server/stat")
        requests=$(wrk -t2 -c50 -d"${seconds}s" -s "$work/ping$n.lua" "$base/functions/tavil-api/executions" |
            awk '/requests in/ {print $1}')
        cpu_after=$(awk '{print $14 + $15}' "/proc/$server/stat")
        per10k=$(python3 -c "print(f'{($cpu_after - $cpu_before) / $(getconf CLK_TCK) / $requests * 10000:.3f}')")
        printf '%-9s %-11s| %-20s| %-28s| %-28s| %s (%s pings)\n' "$name" "$store" \
            "$idle50/$idle99 ms" "$s99 ms ($(ratio "$s99" "$idle99")x; $searches/s)" \
            "$g99 ms ($(ratio "$g99" "$idle99")x; $grades/s)" "$per10k" "$requests"
        kill "$server"
        wait "$server" 2>/dev/null || true
    done
done
echo "(pings at $rate/s for ${seconds}s on 4 connections; medians of ${LERNOX_ROUNDS:-1} rounds; 2 cores shared by wrk, PostgreSQL and the instance)"
