#!/usr/bin/env bash
# The Debian packages of this build, as a user or a school meets them: scripts/package.sh makes
# both (lintian without errors), their contents and maintainer scripts are checked, they are
# unpacked into a throwaway root, the desktop, AppStream, man page and systemd validators run on
# the unpacked files, both programs answer --help/--version, and the unpacked lernox-cloud runs
# with its service's own command lines against a temporary state folder: first start seeds,
# second start does not, a user signs up and pings, SIGTERM stops it with status 0.
set -uo pipefail
build=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
chmod 755 "$work"
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "package.sh"
DEB_BUILD_OPTIONS=noautodbgsym LERNOX_BUILD_DIR="$build" LERNOX_PACKAGE_DIR="$work/dist" \
    bash "$repo/scripts/package.sh" >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "package.sh failed"; }
cat "$work/package.log"
app_deb=$(ls "$work"/dist/lernox_*.deb) || fail "no lernox package"
cloud_deb=$(ls "$work"/dist/lernox-cloud_*.deb) || fail "no lernox-cloud package"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$app_deb" Version)" = "$version" ] || fail "the lernox package is not version $version"

step "contents"
dpkg-deb -c "$app_deb" | awk '{print $6}' | sed 's#^\./#/#' >"$work/app.files"
dpkg-deb -c "$cloud_deb" | awk '{print $6}' | sed 's#^\./#/#' >"$work/cloud.files"
expect_file() { grep -qx "$2" "$work/$1.files" || { cat "$work/$1.files"; fail "$1 lacks $2"; }; }
expect_file app /usr/bin/lernox
expect_file app /usr/share/applications/lernox.desktop
expect_file app /usr/share/dbus-1/services/org.lernox.Lernox.service
expect_file app /usr/share/metainfo/org.lernox.Lernox.metainfo.xml
expect_file app /usr/share/man/man1/lernox.1.gz
expect_file app /usr/share/icons/hicolor/scalable/apps/lernox.svg
for size in 16 22 24 32 48 64 128 256 512; do
    expect_file app "/usr/share/icons/hicolor/${size}x${size}/apps/lernox.png"
done
expect_file app /usr/share/doc/lernox/copyright
expect_file cloud /usr/bin/lernox-cloud
expect_file cloud /usr/share/man/man1/lernox-cloud.1.gz
expect_file cloud /lib/systemd/system/lernox-cloud.service
expect_file cloud /etc/default/lernox-cloud
expect_file cloud /usr/share/lernox-cloud/starter-bank.jsonl
expect_file cloud /usr/share/lernox-cloud/starter-bank-sources.md
expect_file cloud /usr/share/doc/lernox-cloud/examples/postgresql-tls.conf
# Nothing outside FHS paths; no file of one package in the other.
outside=$(grep -v -E '^/(usr/(bin|share)|etc|lib/systemd/system)(/|$)|^/$|^/lib/$|^/lib/systemd/$|^/usr/$' \
    "$work/app.files" "$work/cloud.files") && fail "files outside the FHS paths: $outside"
grep -q lernox-cloud "$work/app.files" && fail "the lernox package holds lernox-cloud files"
# Dependencies from the libraries (shlibs) and the run-time pieces Qt loads by name.
dpkg-deb -f "$app_deb" Depends | grep -q 'libqt6quick6' || fail "lernox does not depend on Qt Quick (shlibs)"
dpkg-deb -f "$app_deb" Depends | grep -q 'qml6-module-qtquick-controls' || fail "lernox lacks its QML modules"
dpkg-deb -f "$cloud_deb" Depends | grep -q 'libtesseract5' || fail "lernox-cloud does not depend on libtesseract (shlibs)"
dpkg-deb -f "$cloud_deb" Depends | grep -q 'tesseract-ocr-eng' || fail "lernox-cloud lacks the OCR language data"
# The service is enabled and started by the maintainer scripts; the settings file is a conffile.
mkdir "$work/control"
dpkg-deb -e "$cloud_deb" "$work/control"
grep -q 'deb-systemd-helper.*lernox-cloud.service' "$work/control/postinst" || fail "postinst does not enable the service"
grep -q 'deb-systemd-invoke .*lernox-cloud.service' "$work/control/postinst" || fail "postinst does not start the service"
grep -qx /etc/default/lernox-cloud "$work/control/conffiles" || fail "/etc/default/lernox-cloud is not a conffile"

step "unpacked into a throwaway root"
root="$work/root"
dpkg -x "$app_deb" "$root" && dpkg -x "$cloud_deb" "$root" || fail "dpkg -x failed"
unit="$root/lib/systemd/system/lernox-cloud.service"

step "validators"
desktop-file-validate "$root/usr/share/applications/lernox.desktop" || fail "desktop-file-validate"
# The bus starts the installed program for org.lernox.Lernox.
service="$root/usr/share/dbus-1/services/org.lernox.Lernox.service"
grep -qx 'Name=org.lernox.Lernox' "$service" && grep -qx 'Exec=/usr/bin/lernox --background' "$service" ||
    { cat "$service"; fail "the D-Bus service file does not start /usr/bin/lernox for org.lernox.Lernox"; }
appstreamcli validate --no-net "$root/usr/share/metainfo/org.lernox.Lernox.metainfo.xml" || fail "appstreamcli validate"
for page in "$root/usr/share/man/man1/lernox.1.gz" "$root/usr/share/man/man1/lernox-cloud.1.gz"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $(basename "$page"): $warnings"
done
# verify loads the unit as systemd would on that root, so the root gets the system's own targets.
for f in /lib/systemd/system/*.target /lib/systemd/system/*.slice /lib/systemd/system/*.socket; do
    [ -e "$root/lib/systemd/system/${f##*/}" ] || cp -P "$f" "$root/lib/systemd/system/"
done
MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" lernox-cloud.service >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify"; }
[ -s "$work/verify.log" ] && { cat "$work/verify.log"; fail "systemd-analyze verify printed warnings"; }
systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security.log" 2>&1 ||
    { cat "$work/security.log"; fail "systemd-analyze security scores the service above 2.0"; }
tail -1 "$work/security.log"

step "--help and --version"
for program in lernox lernox-cloud; do
    bin="$root/usr/bin/$program"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --help 2>"$work/err") || fail "$program --help: status $?"
    [[ "$out" == *Usage* ]] || fail "$program --help printed no usage on standard output"
    [ -s "$work/err" ] && fail "$program --help wrote to standard error: $(cat "$work/err")"
    out=$("$bin" --version 2>"$work/err") || fail "$program --version: status $?"
    [ "$out" = "$program $version" ] || fail "$program --version printed '$out', not '$program $version'"
    "$bin" --no-such-option >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 2 ] || fail "$program with a wrong argument: status $status, not 2"
    [ -s "$work/out" ] && fail "$program with a wrong argument wrote to standard output"
    grep -q Usage "$work/err" || fail "$program with a wrong argument printed no usage on standard error"
done
"$root/usr/bin/lernox" --help | grep -q 'Lernox Cloud of this build: http' || fail "lernox --help does not name its Lernox Cloud"
# The installed program finds the installed starter bank.
"$root/usr/bin/lernox-cloud" --help | grep -q "$root/usr/share/lernox-cloud/starter-bank.jsonl" ||
    fail "the installed lernox-cloud does not seed from the installed starter bank by default"

step "the installed lernox-cloud, started as its service starts it"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
state="$work/state" cache="$work/cache" runtime="$work/run"
mkdir -p "$state" "$cache/lernox-cloud" "$runtime/lernox-cloud"
# A small question file keeps the first start short; the service takes it the way a school's
# own file would be given (the settings file's LERNOX_CLOUD_SEED_OPTIONS).
for i in 1 2 3; do
    printf '{"source":"MATH","id":"%s","question":"What is $%s + 4$?","answer":"%s","topic":"Prealgebra","level":1}\n' \
        "$i" "$i" "$((i + 4))"
done >"$work/questions.jsonl"
cat >"$work/default" <<EOT
LERNOX_CLOUD_LISTEN=127.0.0.1:$port
LERNOX_CLOUD_SEED_OPTIONS="--from $work/questions.jsonl"
EOT
# The service's user owns only its folders (DynamicUser); without root, this user stands in.
run_as=()
if [ "$(id -u)" = 0 ]; then
    chown -R nobody:nogroup "$state" "$cache" "$runtime"
    chmod 700 "$state" "$cache/lernox-cloud" "$runtime/lernox-cloud"
    chmod 644 "$work/questions.jsonl"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs)
fi
python3 "$repo/tests/packaging/unit_command.py" "$unit" "$work/default" "%C=$cache" "%t=$runtime" >"$work/unit.cmds" ||
    fail "could not read the unit"
environment=(PATH=/usr/bin:/bin)
while IFS= read -r line; do environment+=("${line#env }"); done < <(grep '^env ' "$work/unit.cmds")
command_of() { # the unit's command line with the package's paths in the throwaway root
    grep "^$1 " "$work/unit.cmds" | head -1 | cut -d' ' -f2- | sed -e "s#/usr/bin/lernox-cloud#$root/usr/bin/lernox-cloud#" \
        -e "s#/var/lib/lernox-cloud#$state#g"
}
IFS=$'\t' read -r -a pre <<<"$(command_of pre)"
IFS=$'\t' read -r -a start <<<"$(command_of start)"
[ "${pre[1]}" = seed ] && [[ " ${pre[*]} " == *" --if-empty "* ]] || fail "the unit's first command does not seed an empty bank: ${pre[*]}"
[ "${start[1]}" = serve ] || fail "the unit does not serve: ${start[*]}"
[[ " ${start[*]} " == *" --data $state "* ]] || fail "the unit does not keep its data in its state folder: ${start[*]}"

run_unit_command() { env -i "${environment[@]}" "${run_as[@]}" "$@"; }
run_unit_command "${pre[@]}" >"$work/seed1.log" 2>&1 || { cat "$work/seed1.log"; fail "first start: seeding failed"; }
grep -q "3 new" "$work/seed1.log" || { cat "$work/seed1.log"; fail "first start did not seed the bank"; }
run_unit_command "${pre[@]}" >"$work/seed2.log" 2>&1 || { cat "$work/seed2.log"; fail "second start: seeding failed"; }
grep -q "nothing seeded" "$work/seed2.log" || { cat "$work/seed2.log"; fail "second start seeded again"; }

# Started directly (not through the function), so $! is the server itself.
env -i "${environment[@]}" "${run_as[@]}" "${start[@]}" 2>"$work/serve.log" &
server=$!
for _ in $(seq 600); do
    grep -q "listening on" "$work/serve.log" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
grep -q "Lernox Cloud $version listening on http://127.0.0.1:$port/v1.*3 bank questions" "$work/serve.log" ||
    { cat "$work/serve.log"; fail "the service did not start with the seeded bank"; }
endpoint="http://127.0.0.1:$port/v1"
api() { curl -sS -m 20 -H 'X-Appwrite-Project: lernox' -H 'Content-Type: application/json' "$@"; }
api -o "$work/signup.json" -w '%{http_code}' -d '{"userId":"unique()","email":"pack@example.com","password":"correct horse"}' \
    "$endpoint/account" >"$work/status" || fail "sign-up request failed"
[ "$(cat "$work/status")" = 201 ] || { cat "$work/signup.json"; fail "sign-up answered $(cat "$work/status")"; }
api -D "$work/login.headers" -o /dev/null -d '{"email":"pack@example.com","password":"correct horse"}' \
    "$endpoint/account/sessions/email" || fail "sign-in request failed"
token=$(sed -n 's/^X-Fallback-Cookies: //Ip' "$work/login.headers" | tr -d '\r' |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["a_session_lernox"])') || fail "no session after sign-in"
api -H "X-Appwrite-Session: $token" -d '{"body":"{\"action\":\"ping\"}"}' "$endpoint/functions/tavil-api/executions" \
    >"$work/ping.json" || fail "ping request failed"
python3 - "$work/ping.json" <<'EOT' || { cat "$work/ping.json"; fail "ping did not answer ok"; }
import json, sys
execution = json.load(open(sys.argv[1]))
assert execution["responseStatusCode"] == 200, execution
assert json.loads(execution["responseBody"]) == {"ok": True}, execution
EOT
[ -z "$(find "$state" ! -user "$(stat -c %U "$state")")" ] || fail "files in the state folder not owned by the service's user"

kill -TERM "$server"
wait "$server"
status=$?
server=
[ $status -eq 0 ] || { cat "$work/serve.log"; fail "SIGTERM: status $status, not 0"; }
grep -q "stopped" "$work/serve.log" || fail "no clean stop in the log"
echo "packages: all checks passed"
