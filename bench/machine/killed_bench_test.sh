#!/usr/bin/env bash
# machine_bench ended in the middle of a run by a signal (SIGKILL, as a CI time-out may
# send, or SIGTERM) leaves no machine service and no runtime directory behind: both are
# gone within 15 s.
#   killed_bench_test.sh MACHINE_BENCH QV_MACHINE
set -uo pipefail
bench=$1 machine=$2
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
for signal in KILL TERM; do
    MACHINE_BENCH_MILLIS=60000 MACHINE_BENCH_NO_FLOOR=1 MACHINE_BENCH_PROGRAMS=1 \
        "$bench" --benchmark_filter=BM_Programs >/dev/null 2>&1 &
    pid=$!
    # The round has begun once its program, which names the service's runtime directory,
    # calls through the service.
    dir='' service=''
    for _ in $(seq 600); do
        program=$(pgrep -P "$pid" -f -- --program | head -n 1)
        [ -n "$program" ] && dir=$(tr '\0' '\n' <"/proc/$program/cmdline" 2>/dev/null | sed -n 3p)
        if [ -n "$dir" ]; then
            service=$(QV_RUNTIME_DIR=$dir "$machine" --status 2>/dev/null |
                sed -n 's/^machine service \([0-9]*\) .*/\1/p')
            [ -n "$service" ] && break
        fi
        sleep 0.05
    done
    if [ -z "$service" ]; then
        kill -KILL "$pid"
        fail "the benchmark's service did not start"
    fi
    kill "-$signal" "$pid"
    wait "$pid"
    for _ in $(seq 150); do
        [ ! -e "/proc/$service" ] && [ ! -e "$dir" ] && break
        sleep 0.1
    done
    if [ -e "/proc/$service" ]; then
        kill -KILL "$service"
        fail "SIG$signal: its machine service $service still runs 15 s after it"
    fi
    [ -e "$dir" ] && fail "SIG$signal: its runtime directory $dir is still there 15 s after it"
done
echo "machine_bench ended by a signal leaves no machine service and no runtime directory behind"
