#!/usr/bin/env bash
# The test run's check that no machine service it started outlives it (tools/common.sh,
# drev_no_service_outlives):
#   service_outlives_test.sh QV_MACHINE WORK_DIR
# A run that leaves a service running fails, names it and ends it; one whose service ends
# on its own within the grace (the default one included), or that stops its service,
# passes. A service the run did not start (the user's own) is neither blamed nor ended.
# Every wait is bounded.
set -uo pipefail
machine=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/common.sh"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"
export QV_REGISTRY=memory QV_DATA_DIR=$work QV_MACHINE_HOST=service

# start_service NAME ARGS...: a service in the runtime directory $work/NAME, once it answers.
start_service() {
    local dir=$work/$1
    shift
    mkdir -p "$dir"
    chmod 700 "$dir"
    QV_RUNTIME_DIR=$dir "$machine" "$@" </dev/null >/dev/null 2>>"$dir.log" &
    for _ in $(seq 200); do
        QV_RUNTIME_DIR=$dir "$machine" --status >/dev/null && return 0
        sleep 0.05
    done
    echo "the service in $dir did not start: $(cat "$dir.log")" >&2
    return 1
}
service_pid() { QV_RUNTIME_DIR=$work/$1 "$machine" --status | sed -n 's/^machine service \([0-9]*\) .*/\1/p'; }
export -f start_service
export machine work
# The services that stay up for a while here persist for no longer than the test may run:
# should it be killed, they end on their own all the same.
export stay=120000

# A service that the checks below do not start, as the user's own or another run's (it
# carries the mark of the run of this test, if any, whose own check then sees it).
bash -c 'start_service own --linger $stay' || fail "the user's service did not start"
own=$(service_pid own)
trap 'QV_RUNTIME_DIR=$work/own "$machine" --stop' EXIT

# A run that leaves a service running fails and ends it.
drev_no_service_outlives --grace 1 bash -c 'start_service left --linger $stay' 2>"$work/left.out"
status=$?
[ "$status" -eq 1 ] || fail "a run that left its service ended with $status: $(cat "$work/left.out")"
grep -q "qv-machine [0-9]*, started by this run" "$work/left.out" &&
    grep -qF "runtime directory: $work/left)" "$work/left.out" ||
    fail "the service left was not named with its runtime directory: $(cat "$work/left.out")"
QV_RUNTIME_DIR=$work/left "$machine" --status >/dev/null && fail "the service left still runs"
grep -q "qv-machine $own," "$work/left.out" && fail "the user's own service was blamed"
[ "$(service_pid own)" = "$own" ] || fail "the user's own service was ended"

# Under a locale whose decimal mark is a comma the grace is counted all the same: a run that
# leaves its service fails within its grace, not never.
mkdir -p "$work/locale" && localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" 2>"$work/localedef.out" ||
    fail "no de_DE.UTF-8 locale could be made: $(cat "$work/localedef.out")"
export here
LOCPATH=$work/locale LC_ALL=de_DE.UTF-8 timeout 40 bash -c '
    [[ $EPOCHREALTIME == *,* ]] || { echo "the locale has no decimal comma: $EPOCHREALTIME"; exit 3; }
    source "$here/../../tools/common.sh"
    drev_no_service_outlives --grace 2 bash -c "start_service comma --linger \$stay"' 2>"$work/comma.out"
status=$?
if [ "$status" -ne 1 ]; then
    QV_RUNTIME_DIR=$work/comma "$machine" --stop >/dev/null 2>&1
    fail "a run that left its service under de_DE.UTF-8 ended with $status (124: it never ended):" \
        "$(cat "$work/comma.out")"
fi
QV_RUNTIME_DIR=$work/comma "$machine" --status >/dev/null && fail "the service left under de_DE.UTF-8 still runs"

# A run's failure stays its own.
drev_no_service_outlives --grace 1 false
[ $? -eq 1 ] || fail "a run that failed passed"

# Without --grace, a run whose service ends on its own after its default linger (3 s once
# its last program has gone) passes: the default grace covers that linger.
drev_no_service_outlives bash -c 'start_service default-linger' 2>"$work/default.out" ||
    fail "a service that ended after its default linger was blamed: $(cat "$work/default.out")"

# A run whose service ends on its own within the grace, and one that stops its service, pass.
drev_no_service_outlives --grace 10 bash -c 'start_service lingering --linger 2000' 2>"$work/lingering.out" ||
    fail "a service that ended on its own within the grace was blamed: $(cat "$work/lingering.out")"
drev_no_service_outlives --grace 1 bash -c \
    'start_service stopped --linger $stay && QV_RUNTIME_DIR=$work/stopped "$machine" --stop' 2>"$work/stopped.out" ||
    fail "a service stopped by its run was blamed: $(cat "$work/stopped.out")"
[ "$(service_pid own)" = "$own" ] || fail "the user's own service was ended"
echo "a machine service that outlives its run fails it and is ended; others are left alone"
