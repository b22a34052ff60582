#!/usr/bin/env bash
# Bank search executions per second ("globalBank", and "globalQuiz" excluding ten ids) with
# 50 connections (wrk, 2 threads), this build against a baseline build side by side in one
# run, on SQLite, at two bank sizes (1,500 questions, and that bank copied to --large rows:
# the copies share their texts and vectors, which is what the search cost depends on).
# Also each binary's start-up time with the large bank.
# Usage: LERNOX_BASELINE_BIN=/path/to/old/lernox-cloud bench/server/bank_bench.sh [seconds] [large]
#        (build first; uses $LERNOX_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${1:-8}
large=${2:-100000}
bin=$root/${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud
baseline=${LERNOX_BASELINE_BIN:?set LERNOX_BASELINE_BIN to a lernox-cloud built from the commit to compare with}
work=$(mktemp -d)
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
source bench/server/bench_common.sh
trap 'exit 130' INT TERM
export OMP_THREAD_LIMIT=1 OPENBLAS_NUM_THREADS=1

echo "== seeding 1500 questions" >&2
head -n 1500 data/questions-dev.jsonl >"$work/bank.jsonl"
"$bin" seed --data "$work/seed-small" --from "$work/bank.jsonl" >/dev/null 2>&1
cp -r "$work/seed-small" "$work/seed-large"
copies=$(((large + 1499) / 1500 - 1))
echo "== copying the bank to $large questions" >&2
sqlite3 "$work/seed-large/lernox-cloud.sqlite" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $copies)
INSERT INTO bank_questions(id, question, topic, subtopic, difficulty, tags, embedding, reference_answer, image_sha256,
                           created_at)
SELECT q.id || '-' || n.i, q.question, q.topic, q.subtopic, q.difficulty, q.tags, q.embedding, q.reference_answer,
       q.image_sha256 || '-' || n.i, q.created_at
FROM n, (SELECT * FROM bank_questions ORDER BY seq) q;
DELETE FROM bank_questions WHERE seq > $large;
SQL
[ -f "$work/seed-large/lernox-cloud.sqlite" ] || { echo "the seeded store is not where this script expects" >&2; exit 1; }

search_body='{"body":"{\"action\":\"globalBank\",\"query\":\"solve the quadratic equation for x\",\"count\":20}","async":false}'

started_in=""
start_copy() { # NAME BINARY SEED: a copy of the seeded folder, served; sets $base $token $started_in
    cp -r "$work/$3" "$work/$1-data"
    local t0 t1
    t0=$(date +%s.%N)
    start_server "$1" "$2"
    t1=$(date +%s.%N)
    started_in=$(python3 -c "print(f'{$t1 - $t0:.2f}')")
}

rate() { # URL SCRIPT -> requests/s
    wrk -t2 -c50 -d"${seconds}s" -s "$2" "$1" | awk '/Requests\/sec/ {printf "%.0f", $2}'
}

path=/functions/tavil-api/executions
printf '%-9s| %-10s| %-14s| %-14s| %-7s| %s\n' questions call baseline "this build" ratio "start-up baseline / this build"
for size in small large; do
    start_copy "base-$size" "$baseline" "seed-$size"
    base_url=$base base_token=$token base_start=$started_in
    start_copy "new-$size" "$bin" "seed-$size"
    new_url=$base new_token=$token new_start=$started_in
    # Ten ids to leave out, as a quiz that has already shown them would.
    quiz_body=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $new_token" \
        -H 'Content-Type: application/json' -d "$search_body" "$new_url$path" | python3 -c '
import json, sys
body = json.loads(json.load(sys.stdin)["responseBody"])
quiz = {"action": "globalQuiz", "query": "solve the quadratic equation for x", "count": 20,
        "excludingIDs": [q["id"] for q in body["questions"][:10]]}
print(json.dumps({"body": json.dumps(quiz), "async": False}))')
    for call in search quiz; do
        eval "body=\$${call}_body"
        wrk_script "base-$size-$call" "$base_token" "$body"
        wrk_script "new-$size-$call" "$new_token" "$body"
        # Both answer, and alike: the same ids in the same order.
        a=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $base_token" -H 'Content-Type: application/json' -d "$body" "$base_url$path")
        b=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $new_token" -H 'Content-Type: application/json' -d "$body" "$new_url$path")
        same=$(python3 -c '
import json, sys
ids = [[q["id"] for q in json.loads(json.loads(x)["responseBody"])["questions"]] for x in sys.argv[1:]]
print("same results" if ids[0] == ids[1] else "results differ: %d of %d shared" % (len(set(ids[0]) & set(ids[1])), len(ids[0])))' "$a" "$b")
        old=$(rate "$base_url$path" "$work/base-$size-$call.lua")
        new=$(rate "$new_url$path" "$work/new-$size-$call.lua")
        n=$([ $size = small ] && echo 1500 || echo "$large")
        printf '%-9s| %-10s| %-14s| %-14s| %-7s| %ss / %ss (%s)\n' "$n" "$call" "$old/s" "$new/s" \
            "$(python3 -c "print(f'{$new / max($old, 1):.1f}x')")" "$base_start" "$new_start" "$same"
    done
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
    servers=()
done
echo "(2 cores shared by wrk and the instance measured; baseline: $baseline)"
