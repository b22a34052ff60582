#!/usr/bin/env bash
# A simulated class on two lernox-cloud instances behind nginx, one PostgreSQL (durable):
# lernox-class-load plays the students (sign up and in, file two questions drawn from
# data/ so OCR runs, five bank searches, a quiz, three gradings, sign out), then every
# write the servers acknowledged is looked up in the database. Run twice: undisturbed, and
# with one instance killed (kill -9) halfway and started again on its port.
# Usage: bench/server/class_bench.sh [students] [concurrency] [bank questions] [both|calm|killed]
#        (build first: lernox-cloud and lernox-class-load; uses $LERNOX_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
students=${1:-1000}
concurrency=${2:-32}
questions=${3:-1500}
which=${4:-both}
build=$root/${LERNOX_BUILD_DIR:-build}
bin=$build/src/server/lernox-cloud
load=$build/bench/server/lernox-class-load
source bench/server/lib.sh
bench_begin
bench_on_exit() { # the instances, started apart (setsid) so that one can be killed and started again
    local f
    for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    return 0
}
export LERNOX_CLASS_PAGES=$work/pages # drawn once for both classes
mkdir -p "$LERNOX_CLASS_PAGES"

echo "== setting up: $questions bank questions, PostgreSQL, nginx" >&2
head -n "$questions" data/questions-dev.jsonl >"$work/bank.jsonl"
"$bin" seed --data "$work/seed" --from "$work/bank.jsonl" >/dev/null 2>&1
start_postgres
sock=${LERNOX_TEST_DATABASE#*host=}

# The start of one instance on a given port, as its own script: the halfway command runs
# it again after the kill. It writes the instance's pid to NAME.pid and returns once the
# instance listens.
write_starter() { # name port database
    cat >"$work/start-$1.sh" <<SH
#!/usr/bin/env bash
setsid "$bin" serve --listen 127.0.0.1:$2 --database '$3' --trusted-proxy 127.0.0.1 \
    >/dev/null 2>>"$work/$1.log" </dev/null &
echo \$! >"$work/$1.pid"
for _ in \$(seq 600); do
    grep -q "listening on http://127.0.0.1:$2" "$work/$1.log" 2>/dev/null && exit 0
    sleep 0.1
done
exit 1
SH
    chmod +x "$work/start-$1.sh"
}

run_class() { # label database halfway-command
    local label=$1 db=$2 halfway=$3
    local port_a port_b lb
    port_a=$(free_port)
    port_b=$(free_port)
    lb=$(free_port)
    write_starter "$label-a" "$port_a" "$db"
    write_starter "$label-b" "$port_b" "$db"
    "$work/start-$label-a.sh" || { cat "$work/$label-a.log" >&2; exit 1; }
    "$work/start-$label-b.sh" || { cat "$work/$label-b.log" >&2; exit 1; }
    mkdir -p "$work/nginx-$label"
    cat >"$work/nginx-$label/nginx.conf" <<CONF
worker_processes 1;
$([ "$(id -u)" = 0 ] && echo "user root;")
pid $work/nginx-$label/nginx.pid;
error_log $work/nginx-$label/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx-$label; proxy_temp_path $work/nginx-$label;
    fastcgi_temp_path $work/nginx-$label; uwsgi_temp_path $work/nginx-$label; scgi_temp_path $work/nginx-$label;
    client_max_body_size 25m;
    upstream lernox {
        server 127.0.0.1:$port_a max_fails=1 fail_timeout=2s;
        server 127.0.0.1:$port_b max_fails=1 fail_timeout=2s;
        keepalive 64;
    }
    server {
        listen 127.0.0.1:$lb;
        location / {
            proxy_pass http://lernox;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
            proxy_read_timeout 60s;
        }
    }
}
CONF
    nginx -p "$work/nginx-$label" -c "$work/nginx-$label/nginx.conf" -g 'daemon off;' >/dev/null 2>&1 &
    servers+=($!)
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$lb/" && break || sleep 0.1; done

    echo "== $label: $students students, $concurrency at a time, two instances behind nginx" >&2
    local code=0
    "$load" --target "127.0.0.1:$lb" --students "$students" --concurrency "$concurrency" \
        --pid "$(cat "$work/$label-a.pid")" --pid "$(cat "$work/$label-b.pid")" \
        --written "$work/$label.written" ${halfway:+--halfway "$halfway"} | tee "$work/$label.out" || code=$?

    # Every acknowledged write must be in the database.
    psql "$db" -qAt -F ' ' \
        -c "SELECT 'account', email FROM users UNION ALL SELECT 'question', id FROM bank_questions" >"$work/$label.stored"
    psql "$db" -qAt -F ' ' -c "SELECT id, attempt_count FROM bank_questions WHERE attempt_count > 0" \
        >"$work/$label.attempts"
    if python3 - "$work/$label.written" "$work/$label.stored" "$work/$label.attempts" <<'PY'
import collections, sys
written = [line.split(' ', 1) for line in open(sys.argv[1]).read().split('\n') if line.strip()]
stored = set(tuple(line.split(' ', 1)) for line in open(sys.argv[2]).read().split('\n') if line.strip())
attempts = {line.split(' ')[0]: int(line.split(' ')[1]) for line in open(sys.argv[3]).read().split('\n') if line.strip()}
missing = [w for w in written if w[0] in ('account', 'question') and tuple(w) not in stored]
wanted = collections.Counter(w[1] for w in written if w[0] == 'attempt')
short = {q: (n, attempts.get(q, 0)) for q, n in wanted.items() if attempts.get(q, 0) < n}
kinds = collections.Counter(w[0] for w in written)
print(f"acknowledged writes: {kinds['account']} accounts, {kinds['question']} questions, {kinds['attempt']} attempts; "
      f"missing from the database: {len(missing)} rows, {len(short)} questions with fewer attempts")
for w in missing[:5]:
    print('  missing:', *w)
for q, (n, got) in list(short.items())[:5]:
    print(f'  attempts on {q}: {n} acknowledged, {got} stored')
sys.exit(1 if missing or short else 0)
PY
    then :; else code=1; fi
    grep -c ' 50[0-9] ' "$work/$label-a.log" "$work/$label-b.log" 2>/dev/null | sed 's/^/5xx lines logged: /' || true
    return $code
}

psql -h "$sock" -U postgres -d postgres -qAt -c 'CREATE DATABASE calm' -c 'CREATE DATABASE killed' >/dev/null
for name in calm killed; do
    "$bin" migrate --from-sqlite "$work/seed" --database "postgresql://postgres@/$name?host=$sock" >/dev/null
done
status=0
if [ "$which" != killed ]; then
    run_class calm "postgresql://postgres@/calm?host=$sock" "" || status=1
fi
# Halfway through the second class, instance a dies without warning and is started again.
halfway="kill -9 \$(cat $work/killed-a.pid); while kill -0 \$(cat $work/killed-a.pid) 2>/dev/null; do sleep 0.05; done; \
$work/start-killed-a.sh"
if [ "$which" != calm ]; then
    run_class killed "postgresql://postgres@/killed?host=$sock" "$halfway" || status=1
fi
echo "(2 cores shared by the load generator, nginx, PostgreSQL and both instances)"
exit $status
