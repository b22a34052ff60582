#!/usr/bin/env bash
# Bank search executions per second ("globalBank", and "globalQuiz" excluding ten ids) with
# 50 connections (wrk, 2 threads), this build against a baseline build side by side in one
# run, on SQLite, at two bank sizes (1,500 questions, and that bank copied to --large rows:
# the copies share their texts and vectors, which is what the search cost depends on).
# A third call, "varied", is globalBank with a different query each time: the first eight
# words of 1,000 training questions that are not in the bank, taken in turn, so nothing
# kept from one query helps the next.
# wrk shares the machine's cores with the instance, so each instance's own CPU time per
# request (user + system, from /proc) is printed too: it does not depend on what wrk takes.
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
source bench/server/lib.sh
bench_begin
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

# Execution bodies of the varied queries, one a line, and a wrk script that posts them in turn.
python3 - "$work/varied.txt" <<'PY'
import json, sys
with open("data/math-train.jsonl") as source, open(sys.argv[1], "w") as out:
    for line in list(source)[:1000]:
        query = " ".join(json.loads(line)["question"].split()[:8])
        body = {"action": "globalBank", "query": query, "count": 20}
        out.write(json.dumps({"body": json.dumps(body), "async": False}) + "\n")
PY
varied_script() { # NAME TOKEN
    cat >"$work/$1.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Appwrite-Project"] = "lernox"
wrk.headers["X-Appwrite-Session"] = "$2"
local bodies = {}
for line in io.lines("$work/varied.txt") do bodies[#bodies + 1] = line end
local next = 0
request = function()
    next = next % #bodies + 1
    return wrk.format(nil, nil, nil, bodies[next])
end
LUA
}

clk=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; } # user + system clock ticks of a process
rate() { # URL SCRIPT PID -> "requests/s CPU-ms-per-request"
    local before after out
    before=$(ticks "$3")
    out=$(wrk -t2 -c50 -d"${seconds}s" -s "$2" "$1")
    after=$(ticks "$3")
    printf '%s\n' "$out" | awk -v t=$((after - before)) -v clk="$clk" -v s="$seconds" '/Requests\/sec/ {
        printf "%.0f %.3f", $2, ($2 > 0 ? t / clk * 1000 / ($2 * s) : 0) }'
}

path=/functions/tavil-api/executions
printf '%-9s| %-8s| %-9s| %-10s| %-6s| %-17s| %-8s| %s\n' questions call baseline "this build" ratio \
    "CPU ms / request" "CPU ratio" "start-up baseline / this build"
for size in small large; do
    start_copy "base-$size" "$baseline" "seed-$size"
    base_url=$base base_token=$token base_start=$started_in base_pid=${servers[-1]}
    start_copy "new-$size" "$bin" "seed-$size"
    new_url=$base new_token=$token new_start=$started_in new_pid=${servers[-1]}
    # Ten ids to leave out, as a quiz that has already shown them would.
    quiz_body=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $new_token" \
        -H 'Content-Type: application/json' -d "$search_body" "$new_url$path" | python3 -c '
import json, sys
body = json.loads(json.load(sys.stdin)["responseBody"])
quiz = {"action": "globalQuiz", "query": "solve the quadratic equation for x", "count": 20,
        "excludingIDs": [q["id"] for q in body["questions"][:10]]}
print(json.dumps({"body": json.dumps(quiz), "async": False}))')
    for call in search quiz varied; do
        if [ $call = varied ]; then
            varied_script "base-$size-$call" "$base_token"
            varied_script "new-$size-$call" "$new_token"
            checked=$(awk 'NR % 50 == 1' "$work/varied.txt") # every 50th query: 20 of them
        else
            eval "body=\$${call}_body"
            wrk_script "base-$size-$call" "$base_token" "$body"
            wrk_script "new-$size-$call" "$new_token" "$body"
            checked=$body
        fi
        # Both answer, and alike: the same ids in the same order, with the same scores.
        same="same results"
        while IFS= read -r body; do
            a=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $base_token" -H 'Content-Type: application/json' -d "$body" "$base_url$path")
            b=$(curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $new_token" -H 'Content-Type: application/json' -d "$body" "$new_url$path")
            verdict=$(python3 -c '
import json, sys
answers = [json.loads(json.loads(x)["responseBody"])["questions"] for x in sys.argv[1:]]
ids = [[q["id"] for q in a] for a in answers]
texts = [[q["question"] for q in a] for a in answers]
if ids[0] != ids[1] and texts[0] == texts[1]:
    # The large bank holds many copies of each question: the same questions, other copies.
    print("same questions, other copies")
elif ids[0] != ids[1]:
    print("results differ: %d of %d shared" % (len(set(ids[0]) & set(ids[1])), len(ids[0])))
elif answers[0] != answers[1]:
    print("same ids, other members")
else:
    print("same results")' "$a" "$b")
            [ "$verdict" = "same results" ] || [ "$same" != "same results" -a "$same" != "same questions, other copies" ] ||
                same=$verdict
        done <<<"$checked"
        read -r old old_cpu <<<"$(rate "$base_url$path" "$work/base-$size-$call.lua" "$base_pid")"
        read -r new new_cpu <<<"$(rate "$new_url$path" "$work/new-$size-$call.lua" "$new_pid")"
        n=$([ $size = small ] && echo 1500 || echo "$large")
        printf '%-9s| %-8s| %-9s| %-10s| %-6s| %-17s| %-8s| %ss / %ss (%s)\n' "$n" "$call" "$old/s" "$new/s" \
            "$(python3 -c "print(f'{$new / max($old, 1):.1f}x')")" "$old_cpu / $new_cpu" \
            "$(python3 -c "print(f'{$old_cpu / max($new_cpu, 1e-6):.1f}x')")" "$base_start" "$new_start" "$same"
    done
    stop_servers
done
echo "(2 cores shared by wrk and the instance measured; baseline: $baseline)"
