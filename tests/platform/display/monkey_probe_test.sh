#!/usr/bin/env bash
# The monkey's probe on a real X display (Xvfb) takes the window as the user left it:
#   monkey_probe_test.sh EXPLORER XSCREEN WORK_DIR
# Alt+F opens the File menu and Escape closes it, which leaves the menu strip highlighted (a
# second Escape puts it back). The probe, with no random input before it, must find the
# explorer answering: it puts the highlighted strip away before F10, which would otherwise
# take the highlight off where the probe looks for it to come. Then the probe closes the
# window as a user does, and the explorer ends. Every wait is bounded; Xvfb and the
# explorer are ended by their own process ids. Ends with 77 (skipped) and says why when
# Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime QV_REGISTRY=memory
unset QV_MACHINE WAYLAND_DISPLAY

. "$here/screen_test.sh"
. "$here/virtual_display.sh"

LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
    "$explorer" 2>"$work/explorer.log" &
shown=$!
pids+=("$shown")
where=$("$xscreen" find-window 1024 768 60) || fail "the main window was not shown at 1024 x 768"
read -r x y <<<"$where"
strip=(0 20 160 20)
"$xscreen" grab "$x" "$y" 1024 768 "$work/window.png" ||
    fail "the screen could not be read"
"$xscreen" key Alt_L+f || fail "Alt+F could not be sent"
sleep 1
"$xscreen" key Escape || fail "Escape could not be sent"
"$xscreen" differ "$x" "$y" "$work/window.png" "${strip[@]}" 10 "$work/seen-strip.png" ||
    fail "Escape on the File menu left no highlighted menu strip (seen: $work/seen-strip.png)"
"$xscreen" monkey 1 1024 768 0 "$shown" >"$work/probe.log" 2>&1
probe=$?
[ "$probe" -eq 0 ] || fail "the probe ended with $probe on a window that answers: $(tail -n 5 "$work/probe.log")"
for _ in $(seq 200); do
    kill -0 "$shown" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$shown" 2>/dev/null && fail "the explorer did not end within 20 s of the probe closing its window"
wait "$shown"
code=$?
[ "$code" -eq 0 ] || fail "the explorer ended with $code: $(tail -n 20 "$work/explorer.log")"
echo "the probe finds the explorer answering with its menu strip left highlighted"
