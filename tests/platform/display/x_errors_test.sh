#!/usr/bin/env bash
# Runs a test program of the display (its X error handler, its keys) on a virtual X server
# of its own:
#   x_errors_test.sh TEST_PROGRAM WORK_DIR
# Ends with 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
program=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
unset WAYLAND_DISPLAY
. "$here/screen_test.sh"
. "$here/virtual_display.sh"
LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp "$program"
