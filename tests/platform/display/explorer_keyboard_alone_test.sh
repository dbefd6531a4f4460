#!/usr/bin/env bash
# The explorer on a real X display (Xvfb) used from the keyboard alone, from its start to
# its end, with a second program on the motion library watching the board through the same
# machine service:
#   explorer_keyboard_alone_test.sh EXPLORER XSCREEN PROGRAM WORK_DIR
# No click at all: the window takes keys as soon as it shows, the tree holding them. F10
# and the arrows run Initialize Controller from the menu strip's Action menu; the arrows
# go down the tree to Axis 2, F6 into its Main page, Tab and typed values fill in its
# velocity and target, Alt+A applies and Alt, A, Enter starts it from the menu strip: axis 2
# goes to the target and no other axis moves. Ctrl+PgDn, Ctrl+PgUp and Ctrl+Tab switch its
# views. F6 goes back to the tree, the arrows to Initialization Settings, Ctrl+PgDn to the
# Control Loop control, F6 and Tab into its proportional gain; a value typed there and
# Save from the menu strip (Alt, A, S) is what the explorer started afresh shows. Alt+F4
# ends the program. Every wait is bounded; Xvfb and the explorer are ended by their own
# process ids. Ends with 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 program=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
# One user's machine service for the explorer and the program.
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime
unset QV_REGISTRY QV_MACHINE QV_MACHINE_HOST WAYLAND_DISPLAY

. "$here/screen_test.sh"

# The pictures the headless renderer draws, each on a machine of its own so that the
# service's board stays as the test leaves it: the views it writes are view-N.png.
render() {
    local name=$1
    shift
    env -u DISPLAY QV_MACHINE_HOST=process QV_REGISTRY=memory "$explorer" "$@" --png "$work/$name" \
        >"$work/$name.out" 2>"$work/$name.log" || fail "the headless rendering \"$name\" failed: $(cat "$work/$name.log")"
}
render board --initialize --select "Board 1"
render axis --initialize --select "Board 1/Interactive/Axis 2"
render settings --select "Board 1/Initialization Settings"

. "$here/virtual_display.sh"

explorer_started "Board 1" --select "Board 1"
height=768

n=0
# Keys one after the other, each taken by the explorer before the next is sent: a key that
# opens a menu or a view lets it come first.
keys() {
    for k in "$@"; do
        "$xscreen" key "$k" || fail "the key $k could not be sent"
        sleep 0.25
    done
}
same() {
    n=$((n + 1))
    "$xscreen" expect "$x" "$y" "$work/$1" "$2" "$3" "$4" "$5" 20 "$work/seen-$n.png" || fail "$6 (seen: $work/seen-$n.png)"
}
changed() {
    n=$((n + 1))
    "$xscreen" differ "$x" "$y" "$work/$1" "$2" "$3" "$4" "$5" 10 "$work/seen-$n.png" || fail "$6 (seen: $work/seen-$n.png)"
}
position() {
    local line
    line=$("$program" read "$1") || fail "the program could not read axis $1: $line"
    echo "${line##* }"
}

status=(0 $((height - 22)) 300 22)
axis_list=(300 150 120 20)
fields=(355 250 80 90)          # Velocity, Acceleration, Deceleration and Target Position
view_tabs=(240 68 240 24)       # the axis's Main, Advanced and Misc. Plots tabs
gain=(606 166 62 22)            # the Control Loop control's proportional gain

# --- Initialize Controller: F10 to the menu strip, Right to Action, Down opens it.
keys F10 Right Down Return
same board/explorer.png "${status[@]}" "F10, Right, Down and Enter on Board 1 did not initialize the controller"
for axis in 1 2 3 4; do
    out=$("$program" move $axis $((1000 * axis))) || fail "the program could not move axis $axis: $out"
done

# --- Down the tree to Axis 2 (Interactive opened by Right), its Main page filled in.
keys Down Down Right Down Down
same axis/explorer.png "${axis_list[@]}" "the arrows in the tree did not bring Axis 2's Main page"
same axis/explorer.png "${fields[@]}" "Axis 2's Main page does not show its fields as the headless picture does"
# F6 to the page's first control, Tab on to Velocity (Select Axes, greyed in Single Axis, is
# passed by), its value typed over the selected one, on to Target Position; Alt+A presses
# Apply.
keys F6 Tab Tab Tab Tab 2 0 0 0 0 Tab Tab Tab 3 0 0 0 0 Alt_L+a
changed axis/explorer.png "${fields[@]}" "the typed velocity and target did not reach their fields"
[ "$(position 2)" = 2000 ] || fail "Apply moved axis 2 (at $(position 2))"
# Alt alone highlights File, A opens Action, whose first item is Start Motion.
keys Alt_L a Return
moved=""
for _ in $(seq 100); do
    [ "$(position 2)" = 30000 ] && { moved=yes; break; }
    sleep 0.1
done
[ -n "$moved" ] || fail "Start from the menu strip did not move axis 2 to the typed target (at $(position 2))"
for other in 1 3 4; do
    at=$(position $other)
    [ "$at" = $((1000 * other)) ] || fail "Axis 2's Start moved axis $other to $at"
done

# --- The views of the page: Ctrl+PgDn the next, Ctrl+PgUp the one before, Ctrl+Tab on.
keys Control_L+Next
same axis/view-2.png "${view_tabs[@]}" "Ctrl+PgDn did not show the Advanced view"
keys Control_L+Prior
same axis/explorer.png "${view_tabs[@]}" "Ctrl+PgUp did not show the Main view again"
keys Control_L+Tab
same axis/view-2.png "${view_tabs[@]}" "Ctrl+Tab did not show the Advanced view"

# --- A settings control: F6 to the tree, down to Initialization Settings, Ctrl+PgDn to
# the eighth control, Control Loop.
keys F6 Down Down Down Down Down
same settings/explorer.png 240 68 600 200 "the arrows in the tree did not bring Initialization Settings"
keys Control_L+Next Control_L+Next Control_L+Next Control_L+Next Control_L+Next Control_L+Next Control_L+Next
same settings/view-8.png 240 130 460 340 "Ctrl+PgDn did not bring the Control Loop control"
# F6 to its first control, the gain's slider; Tab to the gain, a value typed, Tab on.
keys F6 Tab 4 5 Tab
changed settings/view-8.png "${gain[@]}" "the typed gain did not reach its field"
# Save from the menu strip: Alt, A to Action, S to Save.
keys Alt_L a s
sleep 1
# The explorer started afresh on its own machine shows the saved gain.
render saved --select "Board 1/Initialization Settings"
same saved/view-8.png "${gain[@]}" "Save from the menu strip did not store the typed gain"

# --- Alt+F4 ends the program.
keys Alt_L+F4
explorer_ends "$shown" "$work/explorer.log"
echo "the explorer from the keyboard alone: Initialize Controller and Start from the menu strip, a Main page filled in and applied, its views switched, a settings control's gain typed and saved, the program closed"
