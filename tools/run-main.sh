#!/usr/bin/env bash
# Builds the main job and the modules it loads (no tests, fuzz targets or benchmarks),
# then runs it against the simulated board. BUILD_DIR (default: build) picks the build
# tree; JOBS bounds the parallel compiles (default: the cores, at most one per 1.5 GB of
# free memory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
dir=${BUILD_DIR:-build}
if [ -z "${JOBS:-}" ]; then
  cores=$(nproc)
  free_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  JOBS=$(( free_kb / 1500000 ))
  (( JOBS > cores )) && JOBS=$cores
  (( JOBS < 1 )) && JOBS=1
fi
if [ ! -f "$dir/build.ninja" ]; then
  echo "First build: configuring and compiling the library and its modules takes a few minutes." >&2
fi
cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "$JOBS" --target drev_demo
exec "$dir/bin/drev_demo" "$@"
