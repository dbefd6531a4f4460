#!/usr/bin/env bash
# Builds the programs and runs the main job against the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
exec build/bin/drev_demo "$@"
