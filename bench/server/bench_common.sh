# Shared by the server benchmarks (sourced): a lernox-cloud with a signed-in bench user, and
# wrk scripts that post an execution body. The caller sets $work and an array `servers`.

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
