# Shared by the server benchmarks (sourced from the repository root): a scratch folder
# whose processes are stopped on exit, a throwaway PostgreSQL, lernox-cloud instances with
# a signed-in bench user, and wrk scripts that post an execution body.

# bench_begin: makes $work (readable by the nginx and postgres users) and the array
# `servers`. On exit every pid in `servers` is stopped, then the script's own bench_on_exit
# runs when it defines one, then the PostgreSQL of start_postgres stops and $work goes.
bench_begin() {
    work=$(mktemp -d)
    chmod 755 "$work"
    servers=()
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

bench_cleanup() {
    stop_servers
    if declare -F bench_on_exit >/dev/null; then bench_on_exit || true; fi
    bash scripts/test-postgres.sh stop "$work/pg.state" || true
    rm -rf "$work"
}

# stop_servers: stops every pid in `servers`, waits for them, and empties the list.
stop_servers() {
    local pid
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
    servers=()
}

# start_postgres: a throwaway PostgreSQL with fsync on, stopped on exit; sets
# $LERNOX_TEST_DATABASE and $PG_PID.
start_postgres() {
    LERNOX_TEST_POSTGRES_DURABLE=1 bash scripts/test-postgres.sh start "$work/pg.state"
    # shellcheck disable=SC1091
    . "$work/pg.state"
    [ -z "${PG_ABSENT:-}" ] || { echo "$PG_ABSENT" >&2; exit 1; }
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# serve NAME BINARY SERVE-ARGUMENTS...: starts an instance on a free port, logging to
# $work/NAME.log, and waits until it listens; sets $port and $pid and appends the pid to
# `servers`. Gives up, showing the log, when the instance ends first or has not listened
# within $serve_wait seconds (default 60: a large bank takes a while to read at start).
serve() {
    local name=$1 binary=$2
    shift 2
    "$binary" serve --listen 127.0.0.1:0 "$@" >/dev/null 2>"$work/$name.log" &
    pid=$!
    servers+=("$pid")
    local deadline=$((SECONDS + ${serve_wait:-60}))
    port=""
    until port=$(grep -so 'listening on http://127.0.0.1:[0-9]*' "$work/$name.log" | grep -o '[0-9]*$'); do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            cat "$work/$name.log" >&2
            exit 1
        fi
        sleep 0.05
    done
}

# sign_in BASE: signs the bench user up (once) and in at BASE (http://.../v1); prints the
# session token, or nothing when that failed.
sign_in() {
    curl -s -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
        -d '{"userId":"unique()","email":"bench@example.com","password":"bench password"}' "$1/account"
    curl -s -D - -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
        -d '{"email":"bench@example.com","password":"bench password"}' "$1/account/sessions/email" |
        tr -d '\r' | sed -n 's/^X-Fallback-Cookies: {"a_session_lernox":"\(.*\)"}$/\1/p' | sed 's#\\/#/#g'
}

# start_server NAME BINARY [STORE OPTIONS...]: serves a fresh data folder (or the store the
# options name, e.g. --database URL), signs up and in, and sets $base and $token (and
# what serve sets).
start_server() {
    local name=$1 binary=$2
    shift 2
    local store=(--data "$work/$name-data")
    [ $# -gt 0 ] && store=("$@")
    serve "$name" "$binary" "${store[@]}"
    base=http://127.0.0.1:$port/v1
    token=$(sign_in "$base")
    [ -n "$token" ] || { echo "sign-in failed" >&2; exit 1; }
    local probe
    probe=$(curl -s -o /dev/null -w '%{http_code}' -H 'X-Appwrite-Project: lernox' -H "X-Appwrite-Session: $token" \
        -H 'Content-Type: application/json' -d '{"body":"{\"action\":\"ping\"}","async":false}' "$base/functions/tavil-api/executions")
    [ "$probe" = 201 ] || { echo "ping execution answered $probe"; exit 1; }
}

# wrk_script NAME TOKEN BODY: writes $work/NAME.lua, which posts BODY as that user.
wrk_script() {
    printf '%s' "$3" >"$work/$1.json"
    cat >"$work/$1.lua" <<LUA
wrk.method = "POST"
local file = io.open("$work/$1.json", "rb")
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Appwrite-Project"] = "lernox"
wrk.headers["X-Appwrite-Session"] = "$2"
LUA
}
