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

# start_server NAME BINARY [STORE OPTIONS...]: starts it on a fresh data folder (or the
# store the options name, e.g. --database URL), signs up and in, and sets $base and $token;
# its pid is appended to `servers`.
start_server() {
    local name=$1 binary=$2 port=""
    shift 2
    local store=(--data "$work/$name-data")
    [ $# -gt 0 ] && store=("$@")
    "$binary" serve --listen 127.0.0.1:0 "${store[@]}" 2>"$work/$name.log" &
    servers+=($!)
    for _ in $(seq 600); do # a large bank takes a while to read at start
        port=$(grep -so 'listening on http://127.0.0.1:[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || true)
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$work/$name.log"; exit 1; }
    base=http://127.0.0.1:$port/v1
    curl -s -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
        -d '{"userId":"unique()","email":"bench@example.com","password":"bench password"}' "$base/account"
    token=$(curl -s -D - -o /dev/null -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' \
        -d '{"email":"bench@example.com","password":"bench password"}' "$base/account/sessions/email" |
        tr -d '\r' | sed -n 's/^X-Fallback-Cookies: {"a_session_lernox":"\(.*\)"}$/\1/p' | sed 's#\\/#/#g')
    [ -n "$token" ] || { echo "sign-in failed"; exit 1; }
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
