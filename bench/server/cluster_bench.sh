#!/usr/bin/env bash
# How soon a question filed through one instance is found through another, with a large
# bank shared on PostgreSQL (two instances, each with its own index file).
#
# The bank: the 1,500 dev questions, then copies of them up to ROWS (default 1,000,000).
# Each copy's vector has 16 of its 384 numbers replaced by small values (within ±0.05,
# from a hash of the copy's number), so the copies lie in clusters around the originals
# instead of on top of them, as real questions about the same thing do.
# Then FILINGS times (default 10), alternately through each instance: a question is
# rendered to an image and submitted; from the moment that instance answers, the other one
# is asked (globalBank, the question's own text as the query, ten results) every 10 ms
# until its answer holds the new question. Prints each delay and their median and maximum.
#
# The first start at a million questions builds the inverted file, which takes minutes;
# the saved index file is kept in $LERNOX_BENCH_CACHE (default ~/.cache/lernox-bench) and
# used again by later runs, as long as the freshly made bank is the same (checked by a sum
# of its ids and sequences).
# Usage: bench/server/cluster_bench.sh [rows] [filings]   (build first; uses $LERNOX_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rows=${1:-1000000}
filings=${2:-10}
bin=$root/${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud
cache=${LERNOX_BENCH_CACHE:-$HOME/.cache/lernox-bench}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
work=$(mktemp -d)
chmod 755 "$work"
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
    bash scripts/test-postgres.sh stop "$work/pg.state" || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export OMP_THREAD_LIMIT=1 OPENBLAS_NUM_THREADS=1
mkdir -p "$cache"

echo "== PostgreSQL, and a bank of $rows questions" >&2
LERNOX_TEST_POSTGRES_DURABLE=1 bash scripts/test-postgres.sh start "$work/pg.state"
# shellcheck disable=SC1091
. "$work/pg.state"
[ -z "${PG_ABSENT:-}" ] || { echo "$PG_ABSENT" >&2; exit 1; }
db=$LERNOX_TEST_DATABASE
head -n 1500 data/questions-dev.jsonl >"$work/bank.jsonl"
"$bin" seed --data "$work/seed" --from "$work/bank.jsonl" >/dev/null 2>&1
"$bin" migrate --from-sqlite "$work/seed" --database "$db" >/dev/null
copies=$(((rows + 1499) / 1500 - 1))
t0=$(date +%s)
psql -q -v ON_ERROR_STOP=1 "$db" <<SQL
CREATE FUNCTION pg_temp.little_endian(x real) RETURNS bytea LANGUAGE sql IMMUTABLE AS \$\$
    SELECT substring(b FROM 4 FOR 1) || substring(b FROM 3 FOR 1) || substring(b FROM 2 FOR 1) ||
           substring(b FROM 1 FOR 1) FROM (SELECT float4send(x) AS b) s \$\$;
CREATE FUNCTION pg_temp.jitter(e bytea, n bigint) RETURNS bytea LANGUAGE plpgsql IMMUTABLE AS \$\$
DECLARE
    k int;
BEGIN
    FOR k IN 0..15 LOOP
        e := overlay(e PLACING pg_temp.little_endian(((abs(hashint8(n * 16 + k)) % 1001) - 500) / 10000.0)
                     FROM ((n * 7 + k * 23) % 368)::int * 4 + 1 FOR 4);
    END LOOP;
    RETURN e;
END \$\$;
INSERT INTO bank_questions(id, question, topic, subtopic, difficulty, tags, embedding, reference_answer, image_sha256,
                           created_at)
SELECT q.id || '-' || n.i, q.question, q.topic, q.subtopic, q.difficulty, q.tags,
       pg_temp.jitter(q.embedding, n.i * 1500 + q.r), q.reference_answer, q.image_sha256 || '-' || n.i, q.created_at
FROM generate_series(1, $copies) n(i),
     (SELECT *, row_number() OVER (ORDER BY seq) AS r FROM bank_questions) q
ORDER BY n.i, q.r;
DELETE FROM bank_questions WHERE seq > $rows;
VACUUM ANALYZE bank_questions;
SQL
echo "   made in $(($(date +%s) - t0)) s" >&2
sum=$(psql -tA "$db" -c "SELECT count(*) || '-' || sum(seq * hashtext(id)::bigint) FROM bank_questions")
index_cache=$cache/cluster-$rows-${sum//[^0-9-]/}.index

start_instance() { # NAME INDEX-FILE: serves the shared store; sets $port, appends the pid to servers
    local t0 t1
    t0=$(date +%s.%N)
    "$bin" serve --listen 127.0.0.1:0 --database "$db" --index-file "$2" 2>"$work/$1.log" &
    servers+=($!)
    port=""
    for _ in $(seq 24000); do # building a million questions' index takes minutes
        port=$(grep -so 'listening on http://127.0.0.1:[0-9]*' "$work/$1.log" | grep -o '[0-9]*$' || true)
        [ -n "$port" ] && break
        kill -0 "${servers[-1]}" 2>/dev/null || { cat "$work/$1.log" >&2; exit 1; }
        sleep 0.05
    done
    [ -n "$port" ] || { cat "$work/$1.log" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "   $1 ready in $(python3 -c "print(f'{$t1 - $t0:.1f}')") s" >&2
}
[ -f "$index_cache" ] && cp "$index_cache" "$work/a.index" && echo "== using the saved index $index_cache" >&2
echo "== starting instance a" >&2
start_instance a "$work/a.index"
port_a=$port
[ -f "$index_cache" ] || cp "$work/a.index" "$index_cache" # saved once built, before listening
cp "$work/a.index" "$work/b.index"
echo "== starting instance b" >&2
start_instance b "$work/b.index"
port_b=$port

curl -s -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
    -d '{"userId":"unique()","email":"bench@example.com","password":"bench password"}' "http://127.0.0.1:$port_a/v1/account"
token=$(curl -s -D - -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
    -d '{"email":"bench@example.com","password":"bench password"}' "http://127.0.0.1:$port_a/v1/account/sessions/email" |
    tr -d '\r' | sed -n 's/^X-Fallback-Cookies: {"a_session_lernox":"\(.*\)"}$/\1/p' | sed 's#\\/#/#g')
[ -n "$token" ] || { echo "sign-in failed" >&2; exit 1; }

execute() { # PORT BODY-FILE -> the function's answer (its responseBody)
    curl -s -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $token" -H 'Content-Type: application/json' \
        --data-binary "@$2" "http://127.0.0.1:$1/v1/functions/tavil-api/executions" |
        python3 -c 'import json, sys; print(json.load(sys.stdin).get("responseBody", ""))'
}

echo "== $filings filings, each looked for through the other instance" >&2
delays=()
questions=("Solve for x: 3x + 5 = 20" "Find the area of a circle of radius 7 cm" "Factor x^2 + 9x + 20"
    "What is the derivative of x^3 sin x" "Simplify the fraction 84/126" "Convert 0.375 to a fraction"
    "Find the hypotenuse of a right triangle with legs 9 and 12" "Evaluate the integral of 2x from 0 to 4"
    "How many moles are in 18 g of water" "Solve the system x + y = 10 and x - y = 4")
for ((i = 0; i < filings; i++)); do
    text="${questions[i % ${#questions[@]}]} (run $RANDOM-$i)"
    convert -size 1400x120 xc:white -fill black -font "$font" -pointsize 36 -annotate +20+75 "$text" "$work/q.png"
    python3 - "$work/q.png" "$work/submit.json" <<'PY'
import base64, json, sys
image = base64.b64encode(open(sys.argv[1], "rb").read()).decode()
body = {"action": "submitQuestion", "imageBase64": image, "note": "", "context": "", "sourceURL": "",
        "trouble": 1, "durationSeconds": 30}
json.dump({"body": json.dumps(body), "async": False}, open(sys.argv[2], "w"))
PY
    if ((i % 2 == 0)); then from=$port_a to=$port_b; else from=$port_b to=$port_a; fi
    answer=$(execute "$from" "$work/submit.json")
    t0=$(date +%s%N)
    python3 - "$answer" "$work/search.json" <<'PY'
import json, sys
answer = json.loads(sys.argv[1])
if not answer.get("globalQuestionID"):
    sys.exit("the submission was not filed: " + sys.argv[1][:300])
body = {"action": "globalBank", "query": answer["question"], "count": 10}
json.dump({"body": json.dumps(body), "async": False}, open(sys.argv[2], "w"))
open(sys.argv[2] + ".id", "w").write(answer["globalQuestionID"])
PY
    id=$(cat "$work/search.json.id")
    found=""
    while [ -z "$found" ]; do
        if execute "$to" "$work/search.json" | grep -q "\"$id\""; then
            found=$(( ($(date +%s%N) - t0) / 1000000 ))
        elif (( ($(date +%s%N) - t0) > 30000000000 )); then
            found=never
        else
            sleep 0.01
        fi
    done
    echo "   filed through $([ "$from" = "$port_a" ] && echo a || echo b), found through the other after $found ms" >&2
    delays+=("$found")
done
python3 - "${delays[@]}" <<PY
import statistics, sys
found = [int(d) for d in sys.argv[1:] if d != "never"]
missed = len(sys.argv) - 1 - len(found)
print(f"$rows questions, two instances on PostgreSQL: filed through one, found through the other after "
      f"median {statistics.median(found):.0f} ms, max {max(found)} ms over {len(found)} filings"
      + (f", {missed} not found within 30 s" if missed else "")
      + " (each figure includes one search, done every 10 ms)")
PY
