#!/usr/bin/env bash
# The monkey's probe on a real X display (Xvfb) takes the window as the user left it:
#   monkey_probe_test.sh EXPLORER XSCREEN WORK_DIR
# The window's caption is dragged so that the window lies partly off the left of the
# screen; Alt+F opens the File menu and Escape closes it, which leaves the menu strip
# highlighted (a second Escape puts it back). The probe, with no random input before it,
# must find the explorer answering: it moves the window back onto the screen, where its
# menu strip can be seen and clicked, and puts the highlighted strip away before F10,
# which would otherwise take the highlight off where the probe looks for it to come. Then
# the probe closes the window as a user does, and the explorer ends. Every wait is bounded; Xvfb and the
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
# The caption dragged so that the window's left edge lies 20 pixels left of the screen's,
# where its first title begins.
"$xscreen" drag $((x + 500)) $((y + 8)) $((500 - 20)) $((y + 8)) || fail "the drag could not be sent"
for _ in $(seq 50); do
    read -r x y < <("$xscreen" find-window 1024 768 1)
    [ "$x" -lt 0 ] && break
    sleep 0.1
done
[ "$x" -lt 0 ] || fail "the drag on the caption did not move the window partly off the screen (at $x,$y)"
"$xscreen" grab 0 "$y" 200 60 "$work/dragged.png" || fail "the screen could not be read"
"$xscreen" key Alt_L+f || fail "Alt+F could not be sent"
sleep 1
"$xscreen" key Escape || fail "Escape could not be sent"
"$xscreen" differ 0 "$y" "$work/dragged.png" 0 20 160 20 10 "$work/seen-strip.png" ||
    fail "Escape on the File menu left no highlighted menu strip (seen: $work/seen-strip.png)"
"$xscreen" monkey 1 1024 768 0 "$shown" >"$work/probe.log" 2>&1
probe=$?
[ "$probe" -eq 0 ] || fail "the probe ended with $probe on a window that answers: $(tail -n 5 "$work/probe.log")"
grep -q '^probe: the window moved from .* back onto the screen' "$work/probe.log" ||
    fail "the probe did not move the window back onto the screen: $(grep '^probe' "$work/probe.log")"
grep -q '^probe: answered' "$work/probe.log" ||
    fail "the probe was not made on the window partly off the screen: $(grep '^probe' "$work/probe.log")"
for _ in $(seq 200); do
    kill -0 "$shown" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$shown" 2>/dev/null && fail "the explorer did not end within 20 s of the probe closing its window"
wait "$shown"
code=$?
[ "$code" -eq 0 ] || fail "the explorer ended with $code: $(tail -n 20 "$work/explorer.log")"
echo "the probe finds the explorer answering with its menu strip left highlighted and the window partly off the screen"
