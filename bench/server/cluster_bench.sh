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
# is asked (globalBank, the question's text as filed as the query, ten results) every 10 ms
# until its answer holds the new question. Prints each delay, their median and maximum,
# and how long the searches themselves took.
#
# The first start at a million questions builds the inverted file, which takes minutes;
# the saved index file is kept in $LERNOX_BENCH_CACHE (default ~/.cache/lernox-bench) and
# used again by later runs, as long as the freshly made bank is the same (checked by a sum
# of its ids and sequences; the ids are renamed after their sequence, so it is).
# Usage: bench/server/cluster_bench.sh [rows] [filings]   (build first; uses $LERNOX_BUILD_DIR or build/)
#        LERNOX_KEEP_LOGS=DIR keeps the instances' logs (each request with its time) there.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rows=${1:-1000000}
filings=${2:-10}
bin=$root/${LERNOX_BUILD_DIR:-build}/src/server/lernox-cloud
cache=${LERNOX_BENCH_CACHE:-$HOME/.cache/lernox-bench}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
source bench/server/lib.sh
bench_begin
bench_on_exit() { # the instances' logs, once they have stopped
    [ -n "${LERNOX_KEEP_LOGS:-}" ] && mkdir -p "$LERNOX_KEEP_LOGS" && cp "$work"/*.log "$LERNOX_KEEP_LOGS"/ 2>/dev/null
}
export OMP_THREAD_LIMIT=1 OPENBLAS_NUM_THREADS=1
mkdir -p "$cache"

echo "== PostgreSQL, and a bank of $rows questions" >&2
start_postgres
db=$LERNOX_TEST_DATABASE
head -n 1500 data/questions-dev.jsonl >"$work/bank.jsonl"
"$bin" seed --data "$work/seed" --from "$work/bank.jsonl" >/dev/null 2>&1
"$bin" migrate --from-sqlite "$work/seed" --database "$db" >/dev/null
# Ids that are the same in every run (seeding makes new ones), so that a saved index fits
# the next run's bank; the images are not needed here.
psql -q -v ON_ERROR_STOP=1 "$db" -c "DELETE FROM bank_images" \
    -c "UPDATE bank_questions SET id = 'dev-' || seq, image_sha256 = 'dev-' || seq"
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

serve_wait=1200 # building a million questions' index takes minutes
start_instance() { # NAME INDEX-FILE: serves the shared store; sets $port, appends the pid to servers
    local t0 t1
    t0=$(date +%s.%N)
    serve "$1" "$bin" --database "$db" --index-file "$2"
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

token=$(sign_in "http://127.0.0.1:$port_a/v1")
[ -n "$token" ] || { echo "sign-in failed" >&2; exit 1; }

echo "== $filings filings, each looked for through the other instance" >&2
for ((i = 0; i < filings; i++)); do
    convert -size 1400x120 xc:white -fill black -font "$font" -pointsize 36 -annotate +20+75 \
        "Solve for x: $((3 + i))x + $((5 + 2 * i)) = $((20 + 3 * i)) (question $RANDOM of run $$)" "$work/q$i.png"
done
# One process does the filing and the looking, over kept connections: its own overhead is
# a fraction of a millisecond a search, not a program started per request.
python3 - "$port_a" "$port_b" "$token" "$work" "$filings" "$rows" <<'PY'
import base64, http.client, json, statistics, sys, time
port_a, port_b, token, work, filings, rows = sys.argv[1:5] + [int(sys.argv[5]), sys.argv[6]]
connections = {port: http.client.HTTPConnection("127.0.0.1", int(port), timeout=300) for port in (port_a, port_b)}
def execute(port, body):
    c = connections[port]
    c.request("POST", "/v1/functions/tavil-api/executions", json.dumps({"body": json.dumps(body), "async": False}),
              {"X-Appwrite-Project": "lernox", "X-Appwrite-Session": token, "Content-Type": "application/json"})
    return json.loads(json.loads(c.getresponse().read())["responseBody"])
delays, searches = [], []
for i in range(filings):
    image = base64.b64encode(open(f"{work}/q{i}.png", "rb").read()).decode()
    source, other = (port_a, port_b) if i % 2 == 0 else (port_b, port_a)
    answer = execute(source, {"action": "submitQuestion", "imageBase64": image, "note": "", "context": "",
                              "sourceURL": "", "trouble": 1, "durationSeconds": 30})
    filed = time.monotonic()
    qid = answer.get("globalQuestionID")
    if not qid:
        sys.exit("the submission was not filed: " + json.dumps(answer)[:300])
    query = {"action": "globalBank", "query": answer["question"], "count": 10}
    polls = 0
    while True:
        polls += 1
        asked = time.monotonic()
        found = any(q["id"] == qid for q in execute(other, query)["questions"])
        now = time.monotonic()
        searches.append(now - asked)
        if found or now - filed > 30:
            break
        time.sleep(0.01)
    delay = (now - filed) * 1000 if found else None
    delays.append(delay)
    print(f"   filed through {'a' if source == port_a else 'b'}: found through the other after "
          + (f"{delay:.0f} ms" if found else "more than 30 s") + f" ({polls} searches)", file=sys.stderr)
found = [d for d in delays if d is not None]
print(f"{len(delays)} filings into a bank of {rows} questions on PostgreSQL, two instances: found through the "
      f"other instance after median {statistics.median(found):.0f} ms, max {max(found):.0f} ms"
      + (f", {len(delays) - len(found)} not within 30 s" if len(found) < len(delays) else "")
      + f" (from the filing's answer to the answer of the search that held it; searches took median "
      f"{statistics.median(searches) * 1000:.0f} ms, max {max(searches) * 1000:.0f} ms)")
PY
