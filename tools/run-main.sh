#!/usr/bin/env bash
# Builds the main job, the configuration explorer, with everything it loads (the two
# plug-ins, the KQ controls, the settings controls, the motion library and its modules;
# no tests, fuzz targets or benchmarks), and runs the explorer on the simulated machine,
# which first registers those modules again as an installation does (--register, as
# qv-register does; a registration the saved registry cannot take is said once and holds
# for the run). On a display it runs on screen until its
# window is closed; without one it initializes board 1, writes every page of every item
# of board 1 as a PNG picture into $BUILD_DIR/explorer-pages and ends. Arguments are
# passed to the explorer. BUILD_DIR (default: build) picks the build tree; DREV_JOBS bounds
# the parallel compiles (default: the cores, at most one per 1.5 GB of free memory).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
bash tools/deps.sh
drev_ccache
dir=${BUILD_DIR:-build}
if [ -z "${DREV_JOBS:-}" ]; then
  cores=$(nproc)
  free_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  DREV_JOBS=$(( free_kb / 1500000 ))
  (( DREV_JOBS > cores )) && DREV_JOBS=$cores
  (( DREV_JOBS < 1 )) && DREV_JOBS=1
fi
if [ ! -f "$dir/build.ninja" ]; then
  echo "First build: configuring and compiling the explorer and its modules takes a few minutes." >&2
fi
cmake -S . -B "$dir" -G Ninja -DDREV_TEST_HOOKS=OFF "${DREV_CCACHE[@]}" >/dev/null
cmake --build "$dir" -j "$DREV_JOBS" --target qv-explorer qv-register
drev_no_rebuild "$dir" qv-explorer qv-register || echo "(the explorer starts all the same)" >&2
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$dir/bin/qv-explorer" --register "$@"
fi
pages=$dir/explorer-pages
rm -rf "$pages"
echo "No display: the pages of board 1 go to $pages" >&2
exec "$dir/bin/qv-explorer" --register --initialize --select "Board 1" --png "$pages" --all "$@"
