# Sourced first by the on-screen tests: `fail` ends the test with a failure (and keeps what the
# screen showed as failed.png in `work`), `skip` ends it as
# skipped (77), each saying why; `explorer_started` starts an explorer and waits for its
# window, `explorer_shows` waits for an explorer to show its selection, `explorer_ends` for one
# told to close; `hold_settings` has another program hold the settings database until
# `release_settings`. With the window at `x`, `y` (and `xscreen`, `work` and a count `n` set),
# `grab NAME RX RY RW RH` keeps an area of it as NAME.png, and `same` and `changed` wait until
# the area is as kept, or differs from it. As a person does it: `press X Y` rests the pointer on
# (X, Y) of the window and then clicks, `rest X Y` only rests it there, `keys KEY...` types keys
# one by one, `type_into X Y TEXT` types TEXT in place of what the field at (X, Y) shows, and
# `save` chooses Save from the menu strip (Alt, A to Action, S to Save). With
# `program` (a program on the motion library), `status_word AXIS` reads the axis's status word
# and `motor_off AXIS` waits for it to say the axis is off; with `peer` (another program on the
# settings library), `saves ATTRIBUTE VALUE [AXIS]`, `reads ATTRIBUTE [AXIS]` and `stored
# ATTRIBUTE VALUE AXIS WHAT` (waits for a read to give VALUE).
fail() {
    # What the screen showed as the test failed, once it has one.
    if [ -n "${DISPLAY:-}" ] && [ -n "${xscreen:-}" ] && [ -n "${work:-}" ]; then
        "$xscreen" grab 0 0 1280 1024 "$work/failed.png" 2>/dev/null && echo "the screen: $work/failed.png" >&2
    fi
    echo "FAILED: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $* (the on-screen test needs a virtual X server)"
    exit 77
}
# explorer_shows PID LOG WHAT: the explorer PID (a child of this shell) must say in its LOG
# within 60 s that it shows the node it was started on (WHAT, for the failure's words); else
# the test fails, also when the explorer ends first.
explorer_shows() {
    local pid=$1 log=$2 what=$3 waited=0
    until grep -qs '^qv-explorer: showing ' "$log"; do
        kill -0 "$pid" 2>/dev/null || fail "the explorer ended before it showed $what: $(tail -n 20 "$log")"
        [ $waited -lt 600 ] || fail "the explorer did not show $what within 60 s"
        sleep 0.1
        waited=$((waited + 1))
    done
}
# explorer_ends PID LOG: the explorer PID (a child of this shell), just sent Alt+F4, must end
# within 10 s and with status 0; else the test fails, with the last lines of its LOG.
explorer_ends() {
    local pid=$1 log=$2 code
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the explorer did not end within 10 s of Alt+F4"
    wait "$pid"
    code=$?
    [ "$code" -eq 0 ] || fail "the explorer ended with $code: $(tail -n 20 "$log")"
}
# explorer_started WHAT ARGUMENT...: the explorer (`explorer`, its stderr in
# `work`/explorer.log, its process id `shown`, also in `pids`) started with ARGUMENTs; once it
# shows its selection (WHAT), its main window, at the first start's 1024 x 768, is at `x`, `y`.
explorer_started() {
    local what=$1
    shift
    LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
        "$explorer" "$@" 2>"$work/explorer.log" &
    shown=$!
    pids+=("$shown")
    explorer_shows "$shown" "$work/explorer.log" "$what"
    local where
    where=$("$xscreen" find-window 1024 768 10) || fail "the main window was not shown at 1024 x 768"
    read -r x y <<<"$where"
}
# hold_settings HOLD DATABASE: the program HOLD holds the settings DATABASE (in `work`) until
# release_settings; its process id is `holder`, and goes into `pids`.
hold_settings() {
    "$1" "$2" /bin/sh -c "touch '$work/holding'; while [ ! -e '$work/release' ]; do sleep 0.1; done" \
        2>"$work/hold.log" &
    holder=$!
    pids+=("$holder")
    for _ in $(seq 100); do
        [ -e "$work/holding" ] && return 0
        sleep 0.1
    done
    fail "the database could not be held: $(cat "$work/hold.log")"
}
release_settings() {
    touch "$work/release"
    for _ in $(seq 100); do
        kill -0 "$holder" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "the hold did not end within 10 s"
}
# grab NAME RX RY RW RH: the area (of the window at x, y) as NAME.png in `work`.
grab() { "$xscreen" grab $((x + $2)) $((y + $3)) "$4" "$5" "$work/$1.png" || fail "the screen could not be read"; }
# same NAME RX RY RW RH [SECONDS] WHAT, changed NAME RX RY RW RH WHAT: the area as it was
# grabbed in NAME.png, or changed from it, within SECONDS (10); else the test fails with WHAT
# and what the screen showed last.
same() {
    n=$((n + 1))
    "$xscreen" expect $((x + $2)) $((y + $3)) "$work/$1.png" 0 0 "$4" "$5" "${6:-10}" "$work/seen-$n.png" ||
        fail "$7 (seen: $work/seen-$n.png)"
}
changed() {
    n=$((n + 1))
    "$xscreen" differ $((x + $2)) $((y + $3)) "$work/$1.png" 0 0 "$4" "$5" 10 "$work/seen-$n.png" ||
        fail "$6 (seen: $work/seen-$n.png)"
}
press() {
    "$xscreen" move $((x + $1)) $((y + $2)) || fail "the pointer could not be moved to $1,$2"
    sleep 0.5
    "$xscreen" click $((x + $1)) $((y + $2)) || fail "the click at $1,$2 could not be sent"
}
rest() {
    "$xscreen" move $((x + $1)) $((y + $2)) || fail "the pointer could not be moved to $1,$2"
    sleep 0.5
}
keys() {
    for k in "$@"; do
        "$xscreen" key "$k" || fail "the key $k could not be sent"
        sleep 0.3
    done
}
type_into() {
    press "$1" "$2"
    sleep 0.3
    local events=(End) c
    for _ in $(seq 12); do events+=(BackSpace); done
    for ((i = 0; i < ${#3}; i++)); do
        c=${3:i:1}
        [ "$c" = . ] && c=period
        events+=("$c")
    done
    "$xscreen" type "${events[@]}" Tab || fail "the keys could not be sent"
    sleep 0.5
}
save() {
    keys Alt_L a s
    sleep 1
}
status_word() {
    local line
    line=$("$program" status "$1") || fail "the program could not read axis $1: $line"
    echo "${line##* }"
}
# Up to 2 s.
motor_off() {
    for _ in $(seq 20); do
        (($(status_word "$1") & 0x4)) && return 0
        sleep 0.1
    done
    return 1
}
saves() { "$peer" save "$2" "$1" "${3:-1}" >/dev/null || fail "the other program could not save attribute $1"; }
reads() { "$peer" read "$1" "${2:-1}"; }
# Up to 10 s.
stored() {
    local attribute=$1 value=$2 axis=${3:-1} what=$4 seen=""
    for _ in $(seq 50); do
        seen=$(reads "$attribute" "$axis")
        [ "$seen" = "$value" ] && return 0
        sleep 0.2
    done
    fail "$what: a program started afterwards reads $seen, not $value"
}
