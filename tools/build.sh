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
drev_phase "$dir configure" cmake -S . -B "$dir" -G Ninja -DDREV_TEST_HOOKS=ON "${DREV_CCACHE[@]}" "$@" >/dev/null
drev_phase "$dir build" cmake --build "$dir" -j "$(drev_jobs)"
# A built tree builds nothing more: a step that runs on every build is a fault.
drev_no_rebuild "$dir"
