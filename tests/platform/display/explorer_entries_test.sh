#!/usr/bin/env bash
# The explorer on a real X display (Xvfb) beside another program on the settings library
# (settings_peer), which saves between the user's entries and their Save or Apply, driven as
# a person drives it; a program started afterwards reads what was stored:
#   explorer_entries_test.sh EXPLORER XSCREEN PEER WORK_DIR
# On the Servo Tune item's Control Loop page: a torque offset typed and applied alone is
# stored; after the other program keeps axis 2's offsets in binary units and Refresh, Apply
# All of 1.5 V stores 1.5 V on axis 2 (4915.2 in its binary units); Kp dragged on its slide
# and applied is stored whole, as the page and a fresh start show it. On Initialization
# Settings: Kp typed back to the value shown over the other program's save, and saved from
# the menu strip, is stored (the box that names what it replaced is answered); velocity 20000
# typed in counts/s, saved after the other program switched axis 1 to revolutions, is stored
# as 600 rpm (20000 counts/s at 2000 counts per revolution), and the explorer shows what a
# fresh start shows. Alt+F4 ends the program. Every wait is bounded; Xvfb and the explorer
# are ended by their own process ids. Ends with 77 (skipped) and says why when Xvfb cannot
# start here.
set -uo pipefail
explorer=$1 xscreen=$2 peer=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime QV_REGISTRY=memory QV_MACHINE_HOST=process
unset QV_MACHINE WAYLAND_DISPLAY

. "$here/screen_test.sh"
. "$here/virtual_display.sh"

explorer_started "Servo Tune" --initialize --select "Board 1/Calibration/Servo Tune"

# A click with the pointer come to rest first, as a person clicks.
click() {
    "$xscreen" move $((x + $1)) $((y + $2)) || fail "the pointer could not be moved"
    sleep 0.3
    "$xscreen" click $((x + $1)) $((y + $2)) || fail "the click could not be sent"
    sleep 0.5
}
# An item of the Action menu: Alt, A, then a click on the item at (X, Y).
action() {
    "$xscreen" key Alt_L || fail "the key could not be sent"
    sleep 0.3
    "$xscreen" key a || fail "the key could not be sent"
    sleep 0.5
    click "$1" "$2"
}
# The box that names what a save replaced: shown, then answered with Return.
answer_box() {
    "$xscreen" find-window "${box[@]}" 10 >/dev/null || fail "$1 showed no box naming what it replaced"
    "$xscreen" key Return || fail "the key could not be sent"
    "$xscreen" gone "${box[@]}" 10 || fail "Return did not answer the box of $1"
}
box=(492 130)

# --- The Servo Tune item's Control Loop page: an offset applied alone.
click 592 81
[ "$(reads 18)" = 30 ] || fail "Kp of axis 1 is not the default 30"
type_into 297 504 1.5
action 145 120    # Apply changes to current settings
stored 50 1.5 1 "the primary torque offset applied alone"
[ "$(reads 18)" = 30 ] || fail "Apply of the offset changed Kp"

# --- Apply All of 1.5 V after the other program keeps axis 2's offsets in binary units.
saves 52 1 2
click 143 56      # Refresh
action 145 139    # Apply changes to current settings (all axes)
stored 50 4915.1999999999998 2 "Apply All of 1.5 V on axis 2, kept in binary units (1.5 * 32768 / 10)"
[ "$(reads 52 2)" = 1 ] || fail "Apply All changed axis 2's units"
for axis in 3 4; do stored 50 1.5 $axis "Apply All of 1.5 V on axis $axis"; done

# --- Kp dragged on its slide and applied: stored whole, as the page shows it and as the
# explorer started afresh shows it.
"$xscreen" move $((x + 386)) $((y + 161)) || fail "the pointer could not be moved"
sleep 0.3
"$xscreen" drag $((x + 386)) $((y + 161)) $((x + 497)) $((y + 161)) || fail "the drag could not be sent"
sleep 0.5
action 145 120    # Apply changes to current settings
kp=$(reads 18)
[[ $kp =~ ^[0-9]+$ ]] && [ "$kp" != 30 ] || fail "the dragged Kp is stored as $kp, not a whole gain moved from 30"
env -u DISPLAY "$explorer" --select "Board 1/Calibration/Servo Tune" --png "$work/tuned" >"$work/tuned.out" \
    2>"$work/tuned.log" || fail "the headless rendering of Servo Tune failed: $(cat "$work/tuned.log")"
"$xscreen" expect "$x" "$y" "$work/tuned/view-5.png" 606 158 66 22 10 "$work/seen-dragged.png" ||
    fail "the dragged Kp shown is not the one stored, $kp (seen: $work/seen-dragged.png)"

# --- Initialization Settings, Control Loop: Kp typed back to the value shown after the
# other program saved another.
click 127 203
click 722 81
saves 18 20
type_into 630 177 "$kp"
save
stored 18 "$kp" 1 "Kp typed back to the value shown and saved from the menu strip"
answer_box "the Save of Kp"

# --- Trajectory Parameters: velocity 20000 typed in counts/s; the other program then
# switches axis 1 to revolutions.
click 300 101
type_into 385 271 20000
saves 78 0
save
stored 58 600 1 "velocity 20000 counts/s saved after the units became revolutions (20000 / 2000 * 60 rpm)"
[ "$(reads 78)" = 0 ] || fail "the Save changed the units the other program saved"

# What the explorer started afresh shows is what this one shows.
env -u DISPLAY "$explorer" --select "Board 1/Initialization Settings" --png "$work/saved" >"$work/saved.out" \
    2>"$work/saved.log" || fail "the headless rendering failed: $(cat "$work/saved.log")"
"$xscreen" expect "$x" "$y" "$work/saved/view-11.png" 248 160 470 180 10 "$work/seen-trajectory.png" ||
    fail "the trajectory parameters do not show what the store holds (seen: $work/seen-trajectory.png)"
click 722 81
"$xscreen" expect "$x" "$y" "$work/saved/view-8.png" 606 166 62 22 10 "$work/seen-gain.png" ||
    fail "Kp does not show what the store holds (seen: $work/seen-gain.png)"

"$xscreen" key Alt_L+F4 || fail "the key could not be sent"
explorer_ends "$shown" "$work/explorer.log"
echo "the explorer beside another program: an offset applied alone, Apply All in the units shown, a dragged gain, Kp typed back and a velocity typed in counts/s are stored as entered"
