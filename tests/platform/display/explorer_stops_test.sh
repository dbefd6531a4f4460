#!/usr/bin/env bash
# The explorer on a real X display (Xvfb) used with the mouse as a person uses it (the pointer
# rests on a control, then presses), with a second program on the motion library reading the
# board through the same machine service:
#   explorer_stops_test.sh EXPLORER XSCREEN PROGRAM HOLD WORK_DIR
# The toolbar's Kill pressed 2 s into Auto Tune leaves axis 1 motor-off within 2 s, ends the
# run and stores nothing; the same Kill ends a Step Response run and a Bode measurement, and
# the progress window's Stop ends a run. The toolbar's Save on the Control Loop settings says
# its outcome in the status bar as the menu's Save does; the button's tip shows while the
# pointer rests on it and goes when it leaves. While another program holds the settings
# database (HOLD), the Servo Tune item chosen shows no axis, and its toolbar Kill stops axis 1,
# the first, and no other. Alt+F4 ends the program. Every wait is bounded; Xvfb, the hold and
# the explorer are ended by their own process ids. Ends with 77 (skipped) and says why when
# Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 program=$3 hold=$4 work=$5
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
kill_button=(60 56)
status_bar=(4 744 700 20)

# start_run WHAT X Y [warned]: the run's button pressed (with `warned`, its Servo Tune Warning
# answered by Enter), its progress window must come. kill_run WHAT: the toolbar's Kill must
# leave axis 1 off within 2 s and end the run.
start_run() {
    press "$2" "$3"
    if [ "${4:-}" = warned ]; then
        "$xscreen" find-window "${warning[@]}" 10 >/dev/null || fail "$1 showed no Servo Tune Warning"
        "$xscreen" key Return || fail "the key could not be sent"
    fi
    "$xscreen" find-window "${progress[@]}" 10 >/dev/null || fail "$1 started no run"
}
kill_run() {
    press "${kill_button[@]}"
    motor_off 1 || fail "the toolbar's Kill during $1 left axis 1 on (status $(status_word 1))"
    "$xscreen" gone "${progress[@]}" 10 || fail "the toolbar's Kill did not end $1"
}

# --- The toolbar's Kill 2 s into Auto Tune: axis 1 off within 2 s, the run ended, nothing stored.
before=$(file_sum)
(($(status_word 1) & 0x4)) && fail "axis 1 is off before any run"
start_run "Auto Tune" 654 336 warned
sleep 2
kill_run "Auto Tune"
sleep 1
motor_off 1 || fail "axis 1 came on again after the Auto Tune run ended (status $(status_word 1))"
[ "$(file_sum)" = "$before" ] || fail "the Auto Tune run stopped by Kill stored something"

# --- The same Kill ends a Step Response run and a Bode measurement.
press 352 80
sleep 1
start_run "Step Response" 297 652
sleep 1
kill_run "Step Response"
press 515 80
sleep 1
start_run "Bode Plot" 748 712 warned
sleep 1
kill_run "the Bode measurement"

# --- The progress window's Stop ends a run.
press 352 80
sleep 1
start_run "Step Response" 297 652
read -r px py <<<"$("$xscreen" find-window "${progress[@]}" 1)"
sleep 1
x=$px y=$py press 201 98
"$xscreen" gone "${progress[@]}" 10 || fail "the progress window's Stop did not end the Step Response run"

# --- The toolbar's Save says its outcome as the menu's Save does; the tip shows only while
# the pointer rests on the button.
press 127 203
sleep 2
press 722 81
sleep 1
away=(100 600)  # in the tree, below its rows: no control's help
rest "${away[@]}"
grab ready "${status_bar[@]}"
rest 38 56
changed ready "${status_bar[@]}" "the pointer resting on Save showed no tip"
grab tip "${status_bar[@]}"
# From a field whose help the status bar shows as the pointer rests on it: the field's help
# goes as the pointer leaves it, and Save's tip stays.
rest 630 177
rest 38 56
sleep 0.5
same tip "${status_bar[@]}" 1 "the tip gave way while the pointer rested on Save, come from a field"
press 38 56
rest "${away[@]}"
changed tip "${status_bar[@]}" "the tip stayed after the pointer left Save"
changed ready "${status_bar[@]}" "the toolbar's Save said nothing"
grab toolbar-save "${status_bar[@]}"
rest 38 56
same tip "${status_bar[@]}" 5 "back on Save, its tip did not show"
rest "${away[@]}"
same toolbar-save "${status_bar[@]}" 5 "once the pointer left Save again, the outcome did not come back"
# Refresh says something else; then the menu's Save, the pointer then where it was after the
# toolbar's: the same outcome.
press 82 56
rest "${away[@]}"
changed toolbar-save "${status_bar[@]}" "the toolbar's Refresh said nothing"
press 65 33
sleep 1
press 80 70
rest "${away[@]}"
same toolbar-save "${status_bar[@]}" 5 "the toolbar's Save and the menu's Save did not say the same"

# --- While another program holds the settings, the item chosen shows no axis; its toolbar
# Kill stops axis 1, the first, and no other.
out=$("$program" move 1 500) || fail "the program could not move axis 1: $out"
out=$("$program" move 2 500) || fail "the program could not move axis 2: $out"
(($(status_word 1) & 0x4)) && fail "axis 1 is still off after the program moved it"
hold_settings "$hold" "$db"
press 145 167
sleep 8
grab held "${status_bar[@]}"
press "${kill_button[@]}"
motor_off 1 || fail "the toolbar's Kill during the hold left axis 1 on (status $(status_word 1))"
(($(status_word 2) & 0x4)) && fail "the toolbar's Kill during the hold killed axis 2"
changed held "${status_bar[@]}" "the status bar did not say which axis the Kill went to"
release_settings

"$xscreen" key Alt_L+F4 || fail "the key could not be sent"
explorer_ends "$shown" "$work/explorer.log"
echo "the explorer with the mouse: Kill ends Auto Tune, Step Response and Bode runs, Stop ends a run, the toolbar's Save says what the menu's does, and Kill during a settings hold stops axis 1"
