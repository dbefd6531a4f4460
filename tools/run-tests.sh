#!/usr/bin/env bash
# Builds everything and runs every test (fuzz targets run briefly).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh "$@"
dir=${BUILD_DIR:-build}
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure
