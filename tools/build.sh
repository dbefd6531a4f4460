#!/usr/bin/env bash
# Configures and builds the project, tests included, with the plug-ins' test hooks
# (DREV_TEST_HOOKS). BUILD_DIR (default: build) and extra CMake arguments can be given:
# tools/build.sh -DDREV_BENCH=OFF. DREV_JOBS sets the parallel jobs (default: the
# processors available, at most 4). It fails when the finished tree would still build
# something on the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
bash tools/deps.sh
drev_ccache
dir=${BUILD_DIR:-build}
# A tree configured with another compiler is configured afresh: CMake would otherwise drop
# its whole cache, the options given here with it, and build without them.
for arg in "$@"; do
    case $arg in -DCMAKE_CXX_COMPILER=*)
        want=$(command -v "${arg#*=}" || echo "${arg#*=}")
        had=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
        if [ -n "$had" ] && [ "$(readlink -f "$had")" != "$(readlink -f "$want")" ]; then
            rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
        fi
        ;;
    esac
done
drev_phase "$dir configure" cmake -S . -B "$dir" -G Ninja -DDREV_TEST_HOOKS=ON "${DREV_CCACHE[@]}" "$@" >/dev/null
drev_phase "$dir build" cmake --build "$dir" -j "$(drev_jobs)"
# A built tree builds nothing more: a step that runs on every build is a fault.
drev_no_rebuild "$dir"
