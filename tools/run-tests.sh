#!/usr/bin/env bash
# Builds every test and runs it.
#
#   tools/run-tests.sh            AddressSanitizer and UndefinedBehaviorSanitizer, built by
#                                 clang in build-check; the fuzz targets run on libFuzzer
#                                 from their corpus
#   tools/run-tests.sh --thread   ThreadSanitizer, built by clang in build-tsan
#
# Tests labelled "screen" (on a virtual X display) are left out: CI runs them once, on
# the first build. Under ThreadSanitizer, so are those labelled "single-thread": they
# start no thread in any of their processes, so it has nothing to check there.
#
# The run fails too when a machine service (qv-machine) that a test started still runs
# 15 s after the tests have ended; it is then ended.
#
# BUILD_DIR overrides the directory; further arguments go to CMake. DREV_JOBS sets the
# parallel jobs (default: the processors available, at most 4).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
if [ "${1:-}" = --thread ]; then
    shift
    export BUILD_DIR=${BUILD_DIR:-build-tsan}
    set -- -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDREV_TSAN=ON "$@"
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    skip='screen|single-thread'
else
    export BUILD_DIR=${BUILD_DIR:-build-check}
    set -- -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDREV_SANITIZE=ON "$@"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    skip=screen
fi
# Benchmarks are programs, not tests: they are not built here. Warnings are errors here (and
# so in CI), not in the plain builds of tools/build.sh, tools/run-main.sh or CMake alone.
set -- -DDREV_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
bash tools/build.sh "$@"
dir=$BUILD_DIR
drev_no_service_outlives drev_phase "$dir test" ctest --test-dir "$dir" -j "$(drev_jobs)" -LE "$skip" \
    --output-on-failure 2>&1 | tee "$dir/ctest.log"
