#!/usr/bin/env bash
# Configures and builds the project. BUILD_DIR (default: build) and extra CMake
# arguments can be given: tools/build.sh -DDREV_SANITIZE=ON
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
