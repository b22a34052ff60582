#!/usr/bin/env bash
# A throwaway PostgreSQL server for tests and benchmarks: initdb into a temporary folder
# as an unprivileged user (PostgreSQL refuses root), listening on a Unix socket only.
#
#   scripts/test-postgres.sh start STATE   start; write LERNOX_TEST_DATABASE=URL, PG_PID, PG_DIR to STATE
#   scripts/test-postgres.sh stop STATE    stop the server named in STATE by its pid, remove its folder
#   scripts/test-postgres.sh restart STATE stop it (fast: sessions ended, work saved) and start it
#                                          again on the same folder; PG_PID in STATE follows
#   scripts/test-postgres.sh run CMD...    start, run CMD with LERNOX_TEST_DATABASE set, stop on exit
#
# LERNOX_TEST_POSTGRES_DURABLE=1 keeps fsync on (benchmarks).
# Without the server binaries, start writes PG_ABSENT=reason to STATE and succeeds, so the
# tests can skip with that reason. A watchdog stops a server left behind after
# LERNOX_TEST_POSTGRES_LIFETIME seconds (default 2 hours).
set -euo pipefail

pgbin=${PGBIN:-}
if [ -z "$pgbin" ]; then
    for dir in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
        if [ -x "$dir/initdb" ]; then
            pgbin=$dir
            break
        fi
    done
fi

as_owner() { # runs a command as the unprivileged owner of the cluster
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

start() { # $1 = state file
    local state=$1
    # A server this state file still names (start run twice, as ctest --repeat does with the
    # fixture) would otherwise be left running with nothing to stop it.
    stop "$state"
    if [ -z "$pgbin" ] || [ ! -x "$pgbin/initdb" ] || [ ! -x "$pgbin/pg_ctl" ]; then
        echo "PG_ABSENT='PostgreSQL server binaries not found (looked in /usr/lib/postgresql/*/bin; install postgresql-15)'" >"$state"
        echo "test-postgres: server binaries absent; PostgreSQL tests will skip" >&2
        return 0
    fi
    if [ "$(id -u)" = 0 ] && ! id postgres >/dev/null 2>&1; then
        echo "PG_ABSENT='no postgres user to run the server as (install postgresql-15)'" >"$state"
        return 0
    fi
    local dir
    dir=$(mktemp -d /tmp/lernox-pg.XXXXXX)
    chmod 755 "$dir"
    mkdir "$dir/sock"
    if [ "$(id -u)" = 0 ]; then
        chown -R postgres:postgres "$dir"
    fi
    as_owner "$pgbin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; rm -rf "$dir"; return 1; }
    # Socket only, no TCP port: parallel runs on one machine cannot collide. Tests skip
    # durability for speed; benchmarks ask for it (LERNOX_TEST_POSTGRES_DURABLE=1).
    local speed="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    [ "${LERNOX_TEST_POSTGRES_DURABLE:-}" = 1 ] && speed=""
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories=$dir/sock -c max_connections=300 $speed" \
        start >/dev/null || { cat "$dir/server.log" >&2; rm -rf "$dir"; return 1; }
    local pid
    pid=$(head -1 "$dir/data/postmaster.pid")
    "$pgbin/psql" -h "$dir/sock" -U postgres -d postgres -qAt -c 'CREATE DATABASE lernox' >/dev/null
    # A run that never reaches "stop" (a killed test run) must not leave the server behind.
    setsid bash -c "sleep ${LERNOX_TEST_POSTGRES_LIFETIME:-7200}; kill -INT $pid 2>/dev/null; sleep 5; rm -rf '$dir'" \
        </dev/null >/dev/null 2>&1 &
    local watchdog=$!
    {
        echo "LERNOX_TEST_DATABASE='postgresql://postgres@/lernox?host=$dir/sock'"
        echo "PG_PID=$pid"
        echo "PG_DIR='$dir'"
        echo "PG_WATCHDOG=$watchdog"
    } >"$state"
    echo "test-postgres: PostgreSQL $("$pgbin/postgres" --version | awk "{print \$3}") pid $pid on $dir/sock" >&2
}

stop() { # $1 = state file
    local state=$1
    [ -f "$state" ] || return 0
    local PG_PID="" PG_DIR="" PG_WATCHDOG=""
    # shellcheck disable=SC1090
    . "$state"
    if [ -n "$PG_PID" ]; then
        kill -INT "$PG_PID" 2>/dev/null || true # fast shutdown
        for _ in $(seq 300); do
            kill -0 "$PG_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$PG_PID" 2>/dev/null || true
    fi
    if [ -n "$PG_WATCHDOG" ]; then
        pkill -P "$PG_WATCHDOG" 2>/dev/null || true
        kill "$PG_WATCHDOG" 2>/dev/null || true
    fi
    case "$PG_DIR" in /tmp/lernox-pg.*) rm -rf "$PG_DIR" ;; esac
    rm -f "$state"
}

restart() { # $1 = state file
    local state=$1 PG_PID="" PG_DIR="" PG_WATCHDOG="" LERNOX_TEST_DATABASE=""
    # shellcheck disable=SC1090
    . "$state"
    [ -n "$PG_DIR" ] || { echo "test-postgres: no server in $state" >&2; return 1; }
    # The options of the first start are kept in postmaster.opts and used again.
    as_owner "$pgbin/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 60 -m fast restart >/dev/null ||
        { tail -20 "$PG_DIR/server.log" >&2; return 1; }
    local pid
    pid=$(head -1 "$PG_DIR/data/postmaster.pid")
    sed -i "s/^PG_PID=.*/PG_PID=$pid/" "$state"
}

case "${1:-}" in
start) start "$2" ;;
restart) restart "$2" ;;
stop) stop "$2" ;;
run)
    shift
    state=$(mktemp)
    trap 'stop "$state"' EXIT
    start "$state"
    # shellcheck disable=SC1090
    . "$state"
    if [ -n "${PG_ABSENT:-}" ]; then
        echo "$PG_ABSENT" >&2
        exit 1
    fi
    export LERNOX_TEST_DATABASE
    "$@"
    ;;
*)
    echo "usage: $0 start STATE | stop STATE | restart STATE | run COMMAND..." >&2
    exit 2
    ;;
esac
