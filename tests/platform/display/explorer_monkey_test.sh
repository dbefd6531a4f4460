#!/usr/bin/env bash
# Seeded random input to the explorer on a real X display (Xvfb), under whatever sanitizers
# the build has: clicks, double clicks, drags, right clicks, keys, Alt+letters and resizes
# over the plug-ins' pages, in rounds that each end by closing the window, whatever moves or
# tunings the input started are still running.
#   explorer_monkey_test.sh EXPLORER XSCREEN WORK_DIR [SECONDS]
# Input goes no faster than the explorer takes it. After each round's input, what it left
# open is put away, the window is moved back onto the screen when a drag left it partly
# off, and a probe key (F10 highlights the menu strip) and a probe click (on its first
# title, whose menu opens) must each take effect within 2 s; a probe that cannot be made
# fails the round with its reason. Fails on a crash, a sanitizer report, a non-zero exit
# or a hang (a window that no longer answers the probe, a window that does not go within
# 20 s of being closed, or a program that does not end within 20 s after, unless it is
# still busy working: then up to 40 s); prints its seed first, and the threads' stacks for
# a hang. QV_MONKEY_SEED repeats a run's seed; SECONDS (default 24) bounds the input over all rounds, and the rounds with
# the explorer's starts and ends keep within SECONDS + 21 s (on a busy machine a round gets
# less input, or is left out, and says so). Every wait is bounded; Xvfb and the explorer
# are ended by their own process ids. Ends with 77 (skipped) and says why when Xvfb
# cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 work=$3 seconds=${4:-24}
here=$(cd "$(dirname "$0")" && pwd)
seed=${QV_MONKEY_SEED:-$(( $(date +%s) % 1000000 ))}
echo "monkey seed: $seed (QV_MONKEY_SEED=$seed repeats it)"
rm -rf "$work"
mkdir -p "$work/runtime"
export QV_RUNTIME_DIR=$work/runtime QV_REGISTRY=memory
unset QV_MACHINE WAYLAND_DISPLAY

fail() {
    echo "FAILED (monkey seed $seed): $*" >&2
    exit 1
}
skip() {
    echo "skipped: $* (the monkey test needs a virtual X server)"
    exit 77
}

. "$here/virtual_display.sh"

# A sanitizer's report in a log, or nothing.
report_in() {
    grep -E -m 3 -A 12 'ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|WARNING: ThreadSanitizer' "$1"
}

# The clock ticks the main thread of process $1 has run, or nothing once it is gone.
ticks() {
    local stat
    stat=$(cat "/proc/$1/task/$1/stat" 2>/dev/null) || return
    set -- ${stat##*) }
    echo $((${12} + ${13}))
}

# Whether the main thread of process $1 ran for more than half of the next second: a slow
# build on a busy machine still working through what it was sent, not a program that waits
# for something that never comes.
busy() {
    local before after
    before=$(ticks "$1") || return 1
    sleep 1
    after=$(ticks "$1") || return 1
    [ -n "$before" ] && [ -n "$after" ] && [ $((after - before)) -gt $(($(getconf CLK_TCK) / 2)) ]
}

# Waits for process $1 to end: 20 s, and longer while it is busy, up to 40 s in all.
ended() {
    local waited=0
    while kill -0 "$1" 2>/dev/null; do
        if [ $waited -ge 40 ] || { [ $waited -ge 20 ] && ! busy "$1"; }; then return 1; fi
        sleep 1
        waited=$((waited + 1))
    done
}

# What each thread of process $1 is doing, when gdb is there to say.
stacks() {
    command -v gdb >/dev/null || return
    timeout 60 gdb -p "$1" -batch -ex "thread apply all bt" >"$work/stacks-$2.txt" 2>&1
    echo "the threads' stacks are in $work/stacks-$2.txt; the main thread:"
    sed -n '/^Thread 1 /,/^$/p' "$work/stacks-$2.txt" | grep -E '^#' | head -n 25
}

# Round N: the explorer on page PATH, random input from seed+N for its share of the time,
# then closed as a user closes it (Escape and Alt+F4 to the window on top, Return for a
# question).
round() {
    local n=$1 page=$2 share=$3
    local log=$work/explorer-$n.log actions=$work/monkey-$n.log
    # Settings of its own: what the input of a round before changed (axes, vector spaces)
    # may take away the page this one starts on.
    mkdir -p "$work/data-$n"
    QV_DATA_DIR=$work/data-$n LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
        "$explorer" --select "$page" >"$log" 2>&1 &
    local shown=$!
    pids+=("$shown")
    # Input only once the page is up: sent earlier, it would reach the page shown before.
    local waited=0
    until grep -qs '^qv-explorer: showing ' "$log"; do
        kill -0 "$shown" 2>/dev/null || fail "round $n (\"$page\"): the explorer ended before it showed the page: $(tail -n 20 "$log")"
        [ $waited -lt 600 ] || fail "round $n (\"$page\"): the explorer did not show the page within 60 s: $(tail -n 20 "$log")"
        sleep 0.1
        waited=$((waited + 1))
    done
    "$xscreen" monkey $((seed + n)) 1024 768 "$share" "$shown" >"$actions" 2>&1
    local monkey=$?
    "$xscreen" grab 0 0 1280 1024 "$work/screen-$n.png" 2>/dev/null
    case $monkey in
        0) ;;
        4) fail "round $n (\"$page\"): the explorer hangs: its window did not go within 20 s of being closed (the screen: $work/screen-$n.png); last actions:
$(tail -n 15 "$actions")
$(stacks "$shown" "$n")
the explorer said: $(tail -n 40 "$log")" ;;
        5) fail "round $n (\"$page\"): the explorer hangs: its window no longer answers a key or a click within 2 s (the screen: $work/screen-$n.png); last actions:
$(tail -n 15 "$actions")
$(stacks "$shown" "$n")
the explorer said: $(tail -n 40 "$log")" ;;
        6) fail "round $n (\"$page\"): the probe could not be made (the screen: $work/screen-$n.png): $(grep '^probe: ' "$actions" | tail -n 1); last actions:
$(tail -n 15 "$actions")" ;;
        *) fail "round $n (\"$page\"): the monkey could not run: $(tail -n 3 "$actions"); the explorer said: $(tail -n 20 "$log")" ;;
    esac
    ended "$shown" || fail "round $n (\"$page\"): the explorer hangs: its window went, but it did not end within 20 s; last actions:
$(tail -n 15 "$actions")
$(stacks "$shown" "$n")
the explorer said: $(tail -n 40 "$log")"
    wait "$shown"
    local status=$?
    local report
    report=$(report_in "$log")
    [ -z "$report" ] || fail "round $n (\"$page\"): a sanitizer reported:
$report
last actions:
$(tail -n 15 "$actions")"
    [ "$status" -eq 0 ] || fail "round $n (\"$page\"): the explorer ended with $status; last actions:
$(tail -n 15 "$actions")
the explorer said: $(tail -n 40 "$log")"
    service_clean "round $n (\"$page\")"
    echo "round $n (\"$page\"): $(grep -E '^monkey: [0-9]+ actions' "$actions"); $(grep -E '^probe: (answered|none)' "$actions" | sed 's/^probe: /probe /'); $(tail -n 1 "$actions" | sed 's/^monkey: //')"
}

# The explorer's boards are served by the user's machine service, which the first round
# starts and which ends a few seconds after its last program: its log has no sanitizer
# report.
service_clean() {
    local log=$work/runtime/machine.log report
    [ -f "$log" ] || return 0
    report=$(report_in "$log")
    [ -z "$report" ] || fail "$1: the machine service's sanitizer reported:
$report"
}

pages=("Board 1/Interactive/Axis 1" "Board 1/Calibration/Servo Tune" "Board 1/Interactive/Vector Space 1")
share=$(( seconds / ${#pages[@]} ))
# The rounds keep within a minute: on a machine too busy for them, a
# round gets less input (what starting and closing the explorer took in the round before
# is kept for each round left), down to 2 s; one that cannot have that is left out and said.
budget=$(( seconds + 21 ))
overhead=5
n=0
ran=0
for page in "${pages[@]}"; do
    n=$((n + 1))
    left=$(( budget - SECONDS ))
    give=$(( left / (${#pages[@]} - n + 1) - overhead ))
    [ $give -le "$share" ] || give=$share
    if [ $give -lt 2 ]; then
        echo "round $n (\"$page\"): left out, $left s left of the test's bound on this busy machine"
        continue
    fi
    began=$SECONDS
    round $n "$page" "$give"
    ran=$((ran + 1))
    overhead=$(( SECONDS - began - give ))
done
# The service ends on its own once the last explorer has gone; its leak check comes then.
if [ -f "$work/runtime/machine.lock" ] && command -v flock >/dev/null; then
    waited=0
    until flock -n "$work/runtime/machine.lock" true; do
        [ $waited -lt 100 ] || fail "the machine service did not end within 10 s of the last explorer"
        sleep 0.1
        waited=$((waited + 1))
    done
fi
service_clean "after the rounds"
echo "the explorer under $ran rounds of random input (seed $seed): no crash, sanitizer report or hang"
