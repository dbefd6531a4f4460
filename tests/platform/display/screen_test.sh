# Sourced first by the on-screen tests: `fail` ends the test with a failure, `skip` ends it as
# skipped (77), each saying why; `explorer_ends` waits for an explorer told to close.
fail() {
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
