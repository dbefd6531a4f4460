#!/usr/bin/env bash
# Seeded random input to the explorer on a real X display (Xvfb), under whatever sanitizers
# the build has: clicks, double clicks, drags, right clicks, keys, Alt+letters and resizes
# over the plug-ins' pages, in rounds that each end by closing the window, whatever moves or
# tunings the input started are still running.
#   explorer_monkey_test.sh EXPLORER XSCREEN WORK_DIR [SECONDS]
# Fails on a crash, a sanitizer report, a non-zero exit or a hang (a window that does not go
# within 15 s of being closed); prints its seed first. QV_MONKEY_SEED repeats a run's seed;
# SECONDS (default 24) bounds the input over all rounds. Every wait is bounded; Xvfb and the
# explorer are ended by their own process ids. Ends with 77 (skipped) and says why when Xvfb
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

command -v Xvfb >/dev/null || skip "Xvfb is not installed"
pids=()
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap finish EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
    sleep 0.1
done
[ -s "$work/display" ] || skip "Xvfb gave no display within 10 s"
export DISPLAY=":$(head -n 1 "$work/display")"

# A sanitizer's report in a log, or nothing.
report_in() {
    grep -E -m 3 -A 12 'ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|WARNING: ThreadSanitizer' "$1"
}

# Round N: the explorer on page PATH, random input from seed+N for its share of the time,
# then closed as a user closes it (Escape for what is open, Alt+F4, Return for a question).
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
    "$xscreen" monkey $((seed + n)) 800 560 "$share" >"$actions" 2>&1
    local monkey=$?
    case $monkey in
        0 | 3) ;;
        *) fail "round $n (\"$page\"): the monkey could not run: $(tail -n 3 "$actions"); the explorer said: $(tail -n 20 "$log")" ;;
    esac
    # The screen as the input left it, for a failure's reader.
    "$xscreen" grab 0 0 1280 1024 "$work/screen-$n.png" 2>/dev/null
    local tries=0
    while kill -0 "$shown" 2>/dev/null && [ $tries -lt 15 ]; do
        tries=$((tries + 1))
        "$xscreen" key Escape 2>/dev/null
        "$xscreen" key Alt_L+F4 2>/dev/null
        [ $((tries % 3)) -eq 0 ] && "$xscreen" key Return 2>/dev/null
        for _ in $(seq 10); do
            kill -0 "$shown" 2>/dev/null || break
            sleep 0.1
        done
    done
    if kill -0 "$shown" 2>/dev/null; then
        "$xscreen" grab 0 0 1280 1024 "$work/screen-$n-closing.png" 2>/dev/null
        fail "round $n (\"$page\"): the explorer hangs: it did not end within 15 s of being closed; last actions:
$(tail -n 15 "$actions")
the explorer said: $(tail -n 40 "$log")"
    fi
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
    echo "round $n (\"$page\"): $(tail -n 1 "$actions")"
}

pages=("Board 1/Interactive/Axis 1" "Board 1/Calibration/Servo Tune" "Board 1/Interactive/Vector Space 1")
share=$(( seconds / ${#pages[@]} ))
n=0
for page in "${pages[@]}"; do
    n=$((n + 1))
    round $n "$page" "$share"
done
echo "the explorer under $n rounds of random input (seed $seed): no crash, sanitizer report or hang"
