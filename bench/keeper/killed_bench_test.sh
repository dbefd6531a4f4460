#!/usr/bin/env bash
# A benchmark ended by a signal (SIGKILL, as a CI time-out may send, or SIGTERM) in the
# middle of a run, its machine service running, leaves no service and no folder behind:
# both are gone within 15 s.
#   killed_bench_test.sh [--child PATTERN] [--after SECONDS] COMMAND...
# COMMAND runs the benchmark (it may be `env VAR=value... BENCHMARK ARGUMENT...`, which
# keeps its process id). The signal comes once its service runs (the machine service that
# carries this test's mark) and, with --child, a child of the benchmark whose command line
# matches PATTERN (a program calling through the service) runs too, and, with --after,
# SECONDS later. The benchmark's folder is the one in /tmp that holds the service's
# runtime directory.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/common.sh"
child='' after=0
while [ $# -gt 0 ]; do
    case $1 in
        --child) child=$2 && shift 2 ;;
        --after) after=$2 && shift 2 ;;
        *) break ;;
    esac
done
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
for signal in KILL TERM; do
    mark=killed-bench-$$-$signal-$RANDOM
    DREV_RUN_MARK=$mark "$@" >/dev/null 2>&1 &
    pid=$!
    # The benchmark runs in steps of a few milliseconds, held between them, until its
    # service runs (and the child named): so it cannot slip past that moment, nor finish
    # before the signal. (No status is asked of the service: the query would make its
    # runtime directory again once it has gone.)
    kill -STOP "$pid"
    folder='' service=''
    for _ in $(seq 6000); do
        service=$(drev_marked_services "$mark" | head -n 1)
        if [ -n "$service" ] && { [ -z "$child" ] || pgrep -P "$pid" -f -- "$child" >/dev/null; }; then
            folder=$(drev_service_directory "$service" | sed -n 's|^\(/tmp/[^/]*\).*|\1|p')
            break
        fi
        service=''
        kill -CONT "$pid" 2>/dev/null || break
        sleep 0.005
        kill -STOP "$pid" 2>/dev/null
    done
    if [ -n "$folder" ] && [ "$after" -gt 0 ]; then
        kill -CONT "$pid"
        sleep "$after"
        kill -STOP "$pid"
    fi
    if [ -z "$folder" ] || ! kill -0 "$service" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null
        fail "the benchmark's service was not seen running in a folder of /tmp${service:+ (service $service)}"
    fi
    kill "-$signal" "$pid"
    kill -CONT "$pid"
    wait "$pid"
    for _ in $(seq 150); do
        [ ! -e "/proc/$service" ] && [ ! -e "$folder" ] && break
        sleep 0.1
    done
    if [ -e "/proc/$service" ]; then
        kill -KILL "$service"
        fail "SIG$signal: its machine service $service still runs 15 s after it"
    fi
    [ -e "$folder" ] && fail "SIG$signal: its folder $folder is still there 15 s after it"
done
echo "the benchmark ended by a signal leaves no machine service and no folder behind"
