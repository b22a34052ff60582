#!/usr/bin/env bash
# Starts a throwaway Lernox Cloud and the app under Xvfb, drives the road of one captured
# question with xclip and xdotool, and writes screenshots to screenshots/.
# Needs a finished build (bash scripts/build.sh). Everything else lives in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
# The app's endpoint is fixed at build time, so two runs on one machine would share its port: take turns.
if [ -z "${LERNOX_SCREENSHOTS_LOCKED:-}" ]; then
    exec env LERNOX_SCREENSHOTS_LOCKED=1 flock /tmp/lernox-screenshots.lock bash "$0" "$@"
fi
build=${LERNOX_BUILD_DIR:-build}
out=${LERNOX_SCREENSHOTS:-screenshots}
app="$build/src/app/lernox"
cloud="$build/src/server/lernox-cloud"
for tool in Xvfb xdotool xclip import convert sqlite3; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$app" ] || { echo "screenshots: build the app first ($app)" >&2; exit 1; }
[ -x "$cloud" ] || { echo "screenshots: build lernox-cloud first ($cloud)" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A fresh user: own home, settings, store and session.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" QT_QUICK_BACKEND=software
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "screenshots: no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 200); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getmouselocation >/dev/null 2>&1 || { echo "screenshots: Xvfb did not start on $display" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# The app talks to the endpoint it was built with (LERNOX_CLOUD_ENDPOINT, loopback port 8787 by default).
endpoint=$(grep -E '^LERNOX_CLOUD_ENDPOINT' "$build/CMakeCache.txt" | cut -d= -f2)
listen=$(echo "$endpoint" | sed -E 's#^https?://([^/]+)/.*#\1#')
# The bank: every eighth development question and every one about dice (seeds in seconds).
awk 'NR % 8 == 0 || /dice/' data/questions-dev.jsonl >"$work/bank.jsonl"
OMP_THREAD_LIMIT=1 "$cloud" seed --data "$work/cloud" --from "$work/bank.jsonl" >"$work/seed.log" 2>&1
start_cloud() {
    : >"$work/cloud.log"
    OMP_THREAD_LIMIT=1 "$cloud" serve --listen "$listen" --data "$work/cloud" >"$work/cloud.log" 2>&1 &
    cloud_pid=$!; pids+=($cloud_pid)
    for _ in $(seq 100); do grep -q "listening on" "$work/cloud.log" && break; sleep 0.1; done
    grep -q "listening on" "$work/cloud.log" || { echo "screenshots: lernox-cloud did not start:" >&2; cat "$work/cloud.log" >&2; exit 1; }
}
stop_cloud() { kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; }
start_cloud

# Starts the app (extra environment as arguments) and waits for its main window.
start_app() {
    env "$@" "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!; pids+=($app_pid)
    win=""
    # Up to a minute: on a loaded machine the first start of the QML engine is slow.
    for _ in $(seq 300); do
        win=$(xdotool search --name '^Lernox$' 2>/dev/null | head -1 || true)
        [ -n "$win" ] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$win" ] || { echo "screenshots: the app window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
    sleep 2
}
stop_app() { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; sleep 0.5; }

# import now and then finds the window busy ("Resource temporarily unavailable"): try again.
shot() {
    local try
    for try in 1 2 3; do
        import -window "$1" "$out/$2.png" 2>>"$work/import.log" && { echo "wrote $out/$2.png"; return; }
        sleep 1
    done
    echo "screenshots: could not take $2:" >&2; cat "$work/import.log" >&2; exit 1
}
# Window-relative positions (the window is 1200 x 780; the gate card is centred in it).
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.4; }
settings_window() {
    xdotool key ctrl+comma
    sleep 2
    settings=$(xdotool search --name '^Lernox Settings$' | head -1)
}
click_s() { xdotool mousemove --window "$settings" "$1" "$2" click 1; sleep 0.4; }
offer_image() {
    xclip -quiet -selection clipboard -t image/png -i "$work/question.png" &
    clip=$!; pids+=($clip)
    sleep 0.5
}
store="$XDG_DATA_HOME/Lernox/Lernox/Lernox.store"
questions() { sqlite3 -readonly "$store" "SELECT count(*) FROM QuestionRecord" 2>/dev/null || echo 0; }

convert -size 900x260 xc:white -font DejaVu-Sans -pointsize 38 -fill black \
    -annotate +40+90 'Solve for x:' -annotate +40+170 '3x + 5 = 20' "$work/question.png"

# 1. The account gate: create an account.
start_app LERNOX_APPEARANCE=light
shot "$win" 1-account-gate
click 685 409                       # "Create account" segment; the card grows by one field
click 600 426; xdotool type --delay 20 "Ada Student"
click 600 464; xdotool type --delay 20 "ada@example.org"
click 600 502; xdotool type --delay 20 "correct horse battery"
shot "$win" 2-account-gate-create
click 600 551                       # "Create account"
sleep 3
shot "$win" 3-main-window

# 2. Copy a question image elsewhere and press Ctrl+Shift+U.
offer_image
xdotool key ctrl+shift+u
sleep 3
xdotool type --delay 20 "Isolating x after moving the constant"
click 948 313                       # "Struggled"
shot "$win" 4-capture-sheet
xdotool key Return                  # Save question
for _ in $(seq 40); do [ "$(questions)" -ge 1 ] && break; sleep 0.25; done
sleep 1
shot "$win" 5-main-after-save
kill "$clip" 2>/dev/null || true

# 3. The clipboard alert when nothing usable is on the clipboard.
printf 'just text' | xclip -quiet -selection clipboard -i &
clip=$!; pids+=($clip)
sleep 0.5
xdotool key ctrl+shift+u
sleep 1.5
shot "$win" 6-clipboard-alert
xdotool key Escape
kill "$clip" 2>/dev/null || true

# 3b. The File menu, each command with its keys; then Back Up Now… in Qt's own file dialog (this
# desktop has no file chooser): the suggested name, a typed one, and the outcome.
click 24 12                         # "File"
sleep 0.5
shot "$win" 6b-file-menu
xdotool key Down Down Down Return   # "Back Up Now…"
sleep 1.5
shot "$win" 6c-backup-dialog
xdotool type --delay 20 "Before the exam"
shot "$win" 6d-backup-dialog-typed
xdotool key Return                  # "Back Up"
for _ in $(seq 40); do [ -e "$HOME/Before the exam.lernox-backup" ] && break; sleep 0.25; done
sleep 1
shot "$win" 6e-backup-done
[ -e "$HOME/Before the exam.lernox-backup" ] || echo "screenshots: the backup was not written" >&2
click 771 429                       # "Done"

# 4. The settings window: test the connection.
settings_window
click_s 470 100                     # "Test"
sleep 2
shot "$settings" 7-settings
stop_app

# The shortcut line when another program holds Ctrl+Shift+U: the probe of the platform tests
# grabs it first (its window unmapped, out of the picture), so Settings says how to set one.
probe="$build/tests/platform/platform_probe"
if [ -x "$probe" ]; then
    mkfifo "$work/probe.in"
    QT_QPA_PLATFORM=xcb "$probe" hotkey <"$work/probe.in" >"$work/probe.log" 2>&1 &
    probe_pid=$!; pids+=($probe_pid)
    exec 3>"$work/probe.in"         # the probe runs until this closes
    for _ in $(seq 100); do grep -q '^state ' "$work/probe.log" && break; sleep 0.1; done
    grep -q '^state armed' "$work/probe.log" || { echo "screenshots: the probe did not take the hot key:" >&2; cat "$work/probe.log" >&2; exit 1; }
    xdotool windowunmap "$(sed -n 's/^window //p' "$work/probe.log")"
    start_app LERNOX_APPEARANCE=light
    xdotool windowfocus --sync "$win"  # a fresh start has no keyboard focus without a window manager
    settings_window
    shot "$settings" 7b-settings-shortcut-not-set
    stop_app
    exec 3>&-
    wait "$probe_pid" 2>/dev/null || true
else
    echo "screenshots: $probe is not built; no screenshot of the shortcut that is not set"
fi


# Questions written straight into the store while the app is stopped: $1 how many, $2 the
# first one's age in minutes, $3 minutes between them. Topics, notes and trouble vary.
seed_questions() {
    local topics=("Trigonometry|Trig identities|Rewrite 3 sin x + 4 cos x as R sin(x + a)" "Calculus|Derivatives|Differentiate x^2 e^(3x)"
        "Geometry|Circles|Find the arc length for a 40 degree angle" "Probability|Conditional probability|Two dice: P(sum 8 | one is 3)"
        "Algebra||Expand (2x - 3)(x + 5)" "Physics|Forces|A 3 kg block on a 30 degree slope" "Chemistry|Stoichiometry|Moles of O2 for 10 g of H2"
        "Statistics|Standard deviation|Find the spread of 4, 8, 15, 16, 23" "Number Theory|Primes|Is 221 prime?"
        "Unsorted||" "Trigonometry|Unit circle|Exact value of cos 210 degrees" "Calculus|Integrals|Integrate x cos x dx")
    local notes=("forgot the double angle formula" "chain rule again" "" "mixed up the condition" "sign error in the middle term"
        "resolving along the slope" "" "used n instead of n - 1" "" "" "" "integration by parts")
    local now_ms; now_ms=$(date +%s%3N)
    local i
    for ((i = 0; i < $1; i++)); do
        local k=$(( (seed_count + i) % ${#topics[@]} ))
        IFS='|' read -r topic subtopic text <<<"${topics[$k]}"
        local id; id=$(cat /proc/sys/kernel/random/uuid)
        local file="$id-seed.png"
        convert -size 900x260 xc:white -font DejaVu-Sans -pointsize 34 -fill black \
            -annotate +40+100 "Question $((seed_count + i + 1))" -annotate +40+170 "${text:-(unreadable photo)}" \
            "$XDG_DATA_HOME/Lernox/Lernox/Lernox.images/$file"
        local created=$(( now_ms - ($2 + i * $3) * 60000 ))
        local trouble=$(( (seed_count + i) * 7 % 4 ))
        local status=complete
        if [ "$topic" = Unsorted ]; then status="failed: Lernox Cloud could not be reached."; fi
        sqlite3 "$store" "INSERT INTO QuestionRecord (id, createdAt, updatedAt, imageFile, note, extractedQuestion, topic,
            subtopic, difficulty, trouble, durationSeconds, sourceURL, sessionContext, tags, attemptCount, successCount,
            lastReviewedAt, aiStatus, globalQuestionID) VALUES ('$id', $created, $created, '$file', '${notes[$k]}',
            '$text', '$topic', '$subtopic', 2, $trouble, $(( 35 + (seed_count + i) * 37 % 400 )), '', '', '[]', 1,
            $(( trouble == 0 ? 1 : 0 )), NULL, '$status', '')"
    done
    seed_count=$(( seed_count + $1 ))
}
seed_count=0

# 5. Today and Questions: six more questions from today, a study session, then a library of 30.
seed_questions 6 3 11
start_app LERNOX_APPEARANCE=light
click 1073 387                      # "Set study context"
sleep 1
xdotool type --delay 20 "Advanced trig from worksheet 7"
xdotool key Tab
xdotool type --delay 20 "https://example.org/worksheet-7.pdf"
shot "$win" 12-session-sheet
xdotool key Return                  # "Start session"
sleep 1
shot "$win" 13-today-seven-questions-session
stop_app
seed_questions 23 1500 1300
start_app LERNOX_APPEARANCE=light
click 73 89                         # "Questions"
sleep 2
shot "$win" 14-questions
xdotool key ctrl+f
xdotool type --delay 30 "trig"
sleep 1
shot "$win" 15-questions-search
xdotool key ctrl+a BackSpace Tab space   # clear the search, then "Trouble only"
sleep 1
shot "$win" 16-questions-trouble-only
xdotool key space
sleep 1
kill -STOP "$cloud_pid"             # hold the analysis so that the spinner stays
click 380 200                       # the newest tile
xdotool key Menu
sleep 0.5
shot "$win" 17-questions-tile-menu
xdotool key Down Return             # "Re-analyse"
sleep 1.5
shot "$win" 17-questions-tile-analysing
kill -CONT "$cloud_pid"
sleep 2
stop_app

# Stats: an empty store, questions without attempts, then six weeks of history over twelve
# topics in a store of its own (the signed-in session copied over), light and dark.
history_tool="$build/bench/app/lernox-study-history"
stats_data="$work/stats-data"
mkdir -p "$stats_data/Lernox/Lernox"
cp -p "$XDG_DATA_HOME/Lernox/Lernox/cloud-session" "$stats_data/Lernox/Lernox/" 2>/dev/null || true
start_app LERNOX_APPEARANCE=light XDG_DATA_HOME="$stats_data"
click 60 197                        # "Stats"
sleep 1.5
shot "$win" 19-stats-empty
stop_app
start_app LERNOX_APPEARANCE=light
click 60 197
sleep 1.5
shot "$win" 20-stats-questions-without-attempts
stop_app
if [ -x "$history_tool" ]; then
    "$history_tool" "$stats_data/Lernox/Lernox" 140 420 6
    for look in light dark; do
        start_app LERNOX_APPEARANCE=$look XDG_DATA_HOME="$stats_data"
        click 60 197
        sleep 2
        shot "$win" "21-stats-history-$look"
        xdotool mousemove --window "$win" 700 441; sleep 1   # over the improvement chart
        shot "$win" "22-stats-hover-$look"
        xdotool mousemove --window "$win" 700 600 click --repeat 12 5; sleep 1.5
        shot "$win" "23-stats-history-lower-$look"
        stop_app
    done
fi

# 6. The question bank and the admin dashboard, as an administrator.
"$cloud" user label ada@example.org admin --data "$work/cloud" >/dev/null
start_app LERNOX_APPEARANCE=light
sidebar() { click 100 $((53 + 36 * $1)); }   # destination rows: Today, Questions, Question Bank, Practice, Stats, Admin
sidebar 5
sleep 2
shot "$win" 24-admin-empty
sidebar 2
sleep 1.5
xdotool type --delay 30 "probability of rolling two dice"
sleep 2.5
shot "$win" 25-bank-results
xdotool key Down Return               # the first card's detail sheet
sleep 2
shot "$win" 26-bank-detail
xdotool key Escape
# A blank image is refused by moderation: a decision and a strike for the admin screen.
convert -size 600x200 xc:white "$work/blank.png"
xclip -quiet -selection clipboard -t image/png -i "$work/blank.png" &
clip=$!; pids+=($clip)
sleep 0.5
xdotool key ctrl+shift+u
sleep 2
xdotool key Return
sleep 4
xdotool key Escape
kill "$clip" 2>/dev/null || true
sidebar 5
sleep 2
shot "$win" 27-admin-data
sidebar 2
sleep 1.5
stop_cloud
xdotool type --delay 30 "fractions"
sleep 3
shot "$win" 28-bank-error
stop_app
start_cloud

# 8. Practice, in a store of its own: two captured questions, light and dark. The first build runs
# without the cloud (local questions and a notice); then "Slow algebra questions" builds two local
# questions and two bank questions, one answered wrongly and the last with its reference answer.
practice_data="$work/practice-data"
mkdir -p "$practice_data/Lernox/Lernox"
cp -p "$XDG_DATA_HOME/Lernox/Lernox/cloud-session" "$practice_data/Lernox/Lernox/" 2>/dev/null || true
start_app LERNOX_APPEARANCE=light XDG_DATA_HOME="$practice_data"   # creates the store
stop_app
( XDG_DATA_HOME="$practice_data"; store="$practice_data/Lernox/Lernox/Lernox.store"; seed_count=0; seed_questions 2 90 600 )
practice_store() { sqlite3 -readonly "$1/Lernox/Lernox/Lernox.store" "$2" 2>/dev/null || true; }
for look in light dark; do
    data="$work/practice-$look"
    cp -a "$practice_data" "$data"
    start_app LERNOX_APPEARANCE=$look XDG_DATA_HOME="$data"
    sidebar 3
    sleep 1.5
    stop_cloud
    xdotool key ctrl+Return           # "Build my quiz": the bank is unreachable
    sleep 2
    xdotool key Escape                # the quiz of local questions closes; the notice stays
    sleep 0.7
    shot "$win" "29-practice-builder-notice-$look"
    start_cloud
    xdotool key ctrl+a; xdotool type --delay 20 "Slow algebra questions"
    xdotool key ctrl+Return
    for _ in $(seq 40); do [ "$(practice_store "$data" "SELECT count(*) FROM QuestionRecord WHERE globalQuestionID != ''")" -ge 2 ] && break; sleep 0.25; done
    sleep 1.5
    shot "$win" "30-practice-quiz-image-$look"
    xdotool key ctrl+plus             # the question enlarged
    sleep 1
    shot "$win" "30b-practice-quiz-enlarged-$look"
    xdotool key Escape
    sleep 0.5
    xdotool key Tab space             # "Reveal details"
    sleep 1
    shot "$win" "31-practice-details-$look"
    xdotool key ctrl+Return; sleep 0.7   # "Record & next" twice: the local questions
    xdotool key ctrl+Return; sleep 1.2
    xdotool type --delay 20 "x = 7"
    xdotool key ctrl+Return           # "Check answer"
    sleep 2.5
    shot "$win" "32-practice-incorrect-$look"
    xdotool key ctrl+Return           # "Record & next": the last question
    sleep 1.5
    shot "$win" "33-practice-last-question-$look"
    # The last question is the bank copy not tried yet; the cloud holds its reference answer.
    last=$(practice_store "$data" "SELECT globalQuestionID FROM QuestionRecord WHERE globalQuestionID != '' AND attemptCount = 0 LIMIT 1")
    answer=$(sqlite3 -readonly "$work/cloud/lernox-cloud.sqlite" "SELECT reference_answer FROM bank_questions WHERE id = '$last'" 2>/dev/null || true)
    [ -n "$answer" ] || echo "screenshots: no reference answer for the last question ($last)" >&2
    xdotool type --delay 20 "$answer"
    xdotool key ctrl+Return
    sleep 2.5
    shot "$win" "34-practice-correct-$look"
    xdotool key ctrl+Return           # "Finish quiz": the result
    sleep 1
    shot "$win" "35-practice-result-$look"
    xdotool key ctrl+Return           # closes it
    sleep 1
    echo "Practice ($look): attempts $(practice_store "$data" "SELECT count(*) FROM PracticeAttempt"), bank successes $(practice_store "$data" "SELECT sum(successCount) FROM QuestionRecord WHERE globalQuestionID != ''")"
    stop_app
done

# 7. The same in dark: the session is restored, so the main window comes first.
start_app LERNOX_APPEARANCE=dark
shot "$win" 8-dark-main-window
click 73 89                         # "Questions"
sleep 2
shot "$win" 18-dark-questions
offer_image
xdotool key ctrl+shift+u
sleep 3
shot "$win" 9-dark-capture-sheet
xdotool key Escape
kill "$clip" 2>/dev/null || true
settings_window
shot "$settings" 10-dark-settings
click_s 72 204                      # "Sign out" (no status line yet)
sleep 2
xdotool key Escape
shot "$win" 11-dark-account-gate
stop_app

echo "Questions in the store after the road: $(questions)"
sqlite3 -readonly "$store" "SELECT topic, subtopic, difficulty, trouble, aiStatus, note FROM QuestionRecord" 2>/dev/null || true

# 8. The backup/restore/export progress sheet over real work on a large store (its own window).
sheets="$build/tests/app/data_sheet_screenshots"
if [ -x "$sheets" ]; then
    "$sheets" "$out"
else
    echo "screenshots: $sheets is not built; no sheet screenshots"
fi

# 9. Wayland: the capture sheet over another application on a headless sway (grim), from the
# Wayland road test, which brings its own compositor, backend and portal.
wayland="$build/tests/road/app_road_wayland_tests"
if [ -x "$wayland" ] && command -v sway >/dev/null && command -v grim >/dev/null; then
    out_abs=$(cd "$out" && pwd)
    env -u DISPLAY QT_QPA_PLATFORM=offscreen LERNOX_SCREENSHOT_DIR="$out_abs" "$wayland" >"$work/wayland.log" 2>&1 ||
        { echo "screenshots: the Wayland road failed:" >&2; tail -40 "$work/wayland.log" >&2; }
else
    echo "screenshots: $wayland, sway or grim is missing; no Wayland screenshot"
fi
