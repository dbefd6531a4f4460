#!/usr/bin/env bash
# The explorer on a real X display (Xvfb) used as a person uses it (the pointer resting on a
# control before each press, keys typed one by one), beside a program on the motion library
# (PROGRAM, reading the axis's status through the same machine service) and another program
# on the settings library (PEER, saving and reading settings as a program started then does):
#   explorer_word_test.sh EXPLORER XSCREEN PROGRAM PEER WORK_DIR
# During a Servo Tune run the Action menu, opened with the mouse, takes the keys: Escape
# closes it and the Auto Tune run goes on to its end and stores its gains; arrows and Enter
# choose Kill Motion, and so does its letter, each leaving axis 1 motor-off and ending the
# run. A refusal said during a run (Apply, Refresh) no longer shows once the run has ended,
# killed or finished by itself. On Initialization Settings: Kp typed back to the value read
# over the other program's save, and the tab left, asks; Yes stores it (and a box names
# what it replaced), No drops it and the control shows the stored value. Trajectory
# Parameters with "All" chosen: a velocity entered and dropped (No on leaving, then
# Refresh) leaves nothing for Save, which keeps what the other program saved for axis 2 and
# does not say "stored"; entered and saved, it reaches every axis. Alt+F4 ends the program.
# Every wait is bounded; Xvfb and the explorer are ended by their own process ids. Ends with
# 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 program=$3 peer=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
# One user's machine service for the explorer and the program.
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime
unset QV_REGISTRY QV_MACHINE QV_MACHINE_HOST WAYLAND_DISPLAY
db=$work/data/settings.sqlite3

. "$here/screen_test.sh"
. "$here/virtual_display.sh"

explorer_started "Servo Tune" --initialize --select "Board 1/Calibration/Servo Tune"

n=0
# What the settings file holds, as a sum.
file_sum() { cksum <"$db"; }

progress=(402 127)  # a run's progress window
warning=(396 148)   # the Servo Tune Warning
box=(492 130)       # the question on leaving a control, and the box naming what a save replaced
action_title=(65 33)
action_menu=(45 40 250 160)
apply_button=(90 56)
refresh_button=(143 56)
status_bar=(4 744 700 20)
away=(100 600)  # in the tree, below its rows: no control's help

# start_run WHAT X Y [warned]: the run's button pressed (with `warned`, its Servo Tune Warning
# answered by Enter); its progress window must come.
start_run() {
    press "$2" "$3"
    if [ "${4:-}" = warned ]; then
        "$xscreen" find-window "${warning[@]}" 10 >/dev/null || fail "$1 showed no Servo Tune Warning"
        keys Return
    fi
    "$xscreen" find-window "${progress[@]}" 10 >/dev/null || fail "$1 started no run"
}
# The Action menu opened with the mouse during a run.
open_action_menu() {
    grab menu-closed "${action_menu[@]}"
    press "${action_title[@]}"
    changed menu-closed "${action_menu[@]}" "a click on Action during $1 opened no menu"
    sleep 0.5
}
# refused WHAT X Y NAME: the toolbar's button at (X, Y) pressed during a run, the pointer then
# away from it; the status bar's refusal kept as NAME.
refused() {
    rest "${away[@]}"
    grab "$4-before" "${status_bar[@]}"
    press "$2" "$3"
    rest "${away[@]}"
    changed "$4-before" "${status_bar[@]}" "$1 during a run said nothing"
    grab "$4" "${status_bar[@]}"
}

# --- A Bode measurement that finishes by itself (the first run: no model of the axis yet, so
# the page measures it): Refresh refused meanwhile says so no more.
press 515 80
sleep 1
start_run "Bode Plot" 748 712 warned
refused Refresh "${refresh_button[@]}" refresh-refused
"$xscreen" gone "${progress[@]}" 60 || fail "the Bode measurement did not end within 60 s"
rest "${away[@]}"
changed refresh-refused "${status_bar[@]}" "the refusal of Refresh outlived the Bode measurement"

# --- Escape on the Action menu opened 2 s into Auto Tune closes it alone: the run goes on to
# its end and stores its gains.
press 270 80
sleep 1
before=$(file_sum)
start_run "Auto Tune" 654 336 warned
sleep 2
open_action_menu "Auto Tune"
keys Escape
same menu-closed "${action_menu[@]}" 5 "Escape did not close the Action menu opened during Auto Tune"
"$xscreen" find-window "${progress[@]}" 1 >/dev/null || fail "Escape on the Action menu stopped Auto Tune"
"$xscreen" gone "${progress[@]}" 60 || fail "the Auto Tune run did not end within 60 s"
[ "$(file_sum)" != "$before" ] || fail "the Auto Tune run stored no gains"
(($(status_word 1) & 0x4)) && fail "the Auto Tune run left axis 1 off"

# --- Auto Tune again: Apply refused; then Kill Motion chosen on the Action menu by arrows and
# Enter kills axis 1 and ends the run, and the refusal goes.
start_run "Auto Tune" 654 336 warned
sleep 2
refused Apply "${apply_button[@]}" apply-refused
open_action_menu "Auto Tune"
keys Down Down Down Return
motor_off 1 || fail "Kill Motion chosen by keys during Auto Tune left axis 1 on (status $(status_word 1))"
"$xscreen" gone "${progress[@]}" 10 || fail "Kill Motion chosen by keys did not end Auto Tune"
rest "${away[@]}"
changed apply-refused "${status_bar[@]}" "the refusal of Apply outlived the run the Kill ended"

# --- A Step Response run: Kill Motion chosen by its letter.
press 352 80
sleep 1
start_run "Step Response" 297 652
open_action_menu "Step Response"
keys k
motor_off 1 || fail "Kill Motion chosen by its letter left axis 1 on (status $(status_word 1))"
"$xscreen" gone "${progress[@]}" 10 || fail "Kill Motion chosen by its letter did not end the Step Response run"

# --- Initialization Settings, Control Loop: Kp typed back to the value read, over the other
# program's save, and the tab left: the question comes. Yes stores it and a box names what it
# replaced; No drops it.
press 127 203
sleep 2
press 722 81
sleep 1
kp=$(reads 18)
saves 18 20
type_into 630 177 "$kp"
keys Control_L+Next
"$xscreen" find-window "${box[@]}" 10 >/dev/null || fail "leaving Kp typed back over another program's save asked nothing"
keys Return
stored 18 "$kp" 1 "Kp typed back and kept on leaving"
"$xscreen" find-window "${box[@]}" 10 >/dev/null || fail "the keep named nothing it replaced"
keys Return
"$xscreen" gone "${box[@]}" 10 || fail "Return did not answer the box naming what the keep replaced"
keys Control_L+Prior
saves 18 20
type_into 630 177 "$kp"
keys Control_L+Next
"$xscreen" find-window "${box[@]}" 10 >/dev/null || fail "leaving Kp typed back again asked nothing"
keys n
"$xscreen" gone "${box[@]}" 10 || fail "N did not answer the question on leaving"
sleep 1
[ "$(reads 18)" = 20 ] || fail "Kp dropped on leaving was stored: a program reads $(reads 18)"
keys Control_L+Prior
env -u DISPLAY "$explorer" --select "Board 1/Initialization Settings" --png "$work/dropped" >"$work/dropped.out" \
    2>"$work/dropped.log" || fail "the headless rendering failed: $(cat "$work/dropped.log")"
"$xscreen" expect "$x" "$y" "$work/dropped/view-8.png" 606 166 62 22 10 "$work/seen-dropped.png" ||
    fail "after No, Kp does not show what the store holds, 20 (seen: $work/seen-dropped.png)"

# --- Trajectory Parameters with "All" chosen: velocity 22000 entered, dropped by No on
# leaving; the other program saves axis 2's velocity and acceleration; Save stores nothing.
press 300 101
sleep 1
press 322 145
keys Up Return
type_into 385 271 22000
keys Control_L+Next
"$xscreen" find-window "${box[@]}" 10 >/dev/null || fail "leaving velocity 22000 entered for every axis asked nothing"
keys n
"$xscreen" gone "${box[@]}" 10 || fail "N did not answer the question on leaving"
saves 58 5000 2
saves 59 20000 2
keys Control_L+Prior
sleep 1
save
rest "${away[@]}"
[ "$(reads 58 2)" = 5000 ] || fail "Save after a dropped entry wrote axis 2's velocity: $(reads 58 2)"
[ "$(reads 59 2)" = 20000 ] || fail "Save after a dropped entry wrote axis 2's acceleration: $(reads 59 2)"
[ "$(reads 58 1)" = 10000 ] || fail "Save after a dropped entry wrote axis 1's velocity: $(reads 58 1)"
grab nothing-stored "${status_bar[@]}"
# Once more, dropped by Refresh.
type_into 385 271 22000
press 82 56
saves 58 6000 2
save
[ "$(reads 58 2)" = 6000 ] || fail "Save after Refresh dropped the entry wrote axis 2's velocity: $(reads 58 2)"
# Entered and saved: every axis takes it, and the status bar says what the earlier Saves
# did not.
type_into 385 271 22000
save
for axis in 1 2 3 4; do stored 58 22000 $axis "velocity 22000 saved for every axis"; done
rest "${away[@]}"
changed nothing-stored "${status_bar[@]}" "the Save that stored nothing said what the Save that stored said"

keys Alt_L+F4
explorer_ends "$shown" "$work/explorer.log"
echo "the explorer: an open menu takes the keys during a run, a run's refusal goes with the run, leaving asks for an entry typed back, and a dropped entry leaves nothing for Save"
