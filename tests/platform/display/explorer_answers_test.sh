#!/usr/bin/env bash
# The explorer on a real X display (Xvfb) keeps answering the user around the Servo Tune
# runs and the graphs, through synthesised input only:
#   explorer_answers_test.sh EXPLORER XSCREEN WORK_DIR
# On the Servo Tune item of an initialized board, Alt+A from the tree opens the Action menu
# and Escape closes it; F6 and Alt+A start Auto Tune and Enter answers its warning; while
# the run's progress window is up a click on the tree does nothing and the progress window
# stays over the main window; once it has gone F10 highlights the menu strip. A click on the Step Response graph and then on the Main tab
# shows Main; a click on the Bode graph and then on the Step Response tab shows Step
# Response. A refusal's box (Auto Tune over no distance) gives the keyboard back to Auto Tune
# once answered. A failed jog (velocity 0) shows Error Details on the Main page; once its
# Error Description is answered the keyboard is Auto Tune's, and F10 answers at once.
# A Step Response run, and F10 after it; then Alt+F4 ends the program at once.
# Every wait is bounded; Xvfb and the explorer are ended by their own process ids. Ends with
# 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime
unset QV_REGISTRY QV_MACHINE WAYLAND_DISPLAY

. "$here/screen_test.sh"
. "$here/virtual_display.sh"

explorer_started "Servo Tune" --initialize --select "Board 1/Calibration/Servo Tune"

n=0
click() { "$xscreen" click $((x + $1)) $((y + $2)) || fail "the click at $1,$2 could not be sent"; }
keys() {
    for k in "$@"; do
        "$xscreen" key "$k" || fail "the key $k could not be sent"
        sleep 0.25
    done
}
# F10 highlights the menu strip at once, and Escape puts it back.
menu_strip_answers() {
    grab strip 0 20 160 20
    keys F10
    changed strip 0 20 160 20 "F10 did not highlight the menu strip $1"
    keys Escape
    same strip 0 20 160 20 5 "Escape did not put the menu strip back $1"
}
progress=(402 127)   # a run's progress window
warning=(396 148)    # the Servo Tune Warning
tree=(0 62 228 640)
page=(232 92 780 600)

# --- Alt+A with the tree holding the keys opens the Action menu, which waits for the user
# (its own items marked A are not chosen by the same key), and Escape closes it.
menu=(45 40 250 160)
grab menu-before "${menu[@]}"
keys Alt_L+a
changed menu-before "${menu[@]}" "Alt+A on the tree opened no Action menu"
sleep 1
changed menu-before "${menu[@]}" "the Action menu that Alt+A opened went by itself (the key chose one of its items)"
keys Escape Escape
same menu-before "${menu[@]}" 5 "Escape did not close the Action menu"

# --- Auto Tune from the keyboard: F6 into the page, Alt+A, Enter on the warning's OK.
keys F6 Alt_L+a
"$xscreen" find-window "${warning[@]}" 10 >/dev/null || fail "Alt+A on the Main page showed no Servo Tune Warning"
grab tree-before "${tree[@]}"
keys Return
"$xscreen" find-window "${progress[@]}" 10 >/dev/null || fail "Enter on the warning started no run"
# A click on the tree during the run: nothing is chosen, and the progress window stays up.
click 158 185
sleep 0.5
same tree-before "${tree[@]}" 1 "a click on the tree during the run reached the tree"
"$xscreen" find-window "${progress[@]}" 1 >/dev/null || fail "a click on the tree during the run hid the progress window"
"$xscreen" gone "${progress[@]}" 60 || fail "the Auto Tune run did not end within 60 s"
menu_strip_answers "after the Auto Tune run"

# --- A click on each graph, then on a tab: the tab switches.
click 352 80
sleep 1
grab step "${page[@]}"
click 587 326
click 270 80
changed step "${page[@]}" "after a click on the Step Response graph, a click on the Main tab did not show Main"
click 515 80
sleep 1
grab bode "${page[@]}"
click 587 260
click 352 80
changed bode "${page[@]}" "after a click on the Bode graph, a click on the Step Response tab did not show it"

# --- A refusal's box: Auto Tune over no distance proposes no gains and says why in a box;
# once Enter has answered it, the keyboard is Auto Tune's again (Space presses it).
refusal=(492 130)
click 270 80
sleep 1
click 355 335
keys Control_L+a 0
click 654 336
"$xscreen" find-window "${warning[@]}" 10 >/dev/null || fail "Auto Tune over no distance showed no Servo Tune Warning"
keys Return
"$xscreen" find-window "${refusal[@]}" 60 >/dev/null || fail "Auto Tune over no distance said no refusal in a box"
keys Return
"$xscreen" gone "${refusal[@]}" 10 || fail "Enter did not answer the refusal's box"
keys space
"$xscreen" find-window "${warning[@]}" 10 >/dev/null ||
    fail "after the refusal's box, Space did not press Auto Tune: the keyboard did not come back to it"
keys Escape
"$xscreen" gone "${warning[@]}" 10 || fail "Escape did not cancel the Servo Tune Warning"
click 352 80

# --- A failed run's Error Description: a jog at velocity 0 fails, the Main page shows Error
# Details; once Enter has answered its box the keyboard is Auto Tune's (Space presses it),
# not the hidden button's, and F10 answers at once.
details=(458 293)
click 440 80
sleep 1
click 418 465
keys Control_L+a 0
click 291 628
"$xscreen" find-window "${progress[@]}" 10 >/dev/null || fail "Jog Axis started no run"
"$xscreen" gone "${progress[@]}" 60 || fail "the jog did not end within 60 s"
click 270 80
sleep 1
click 656 491
"$xscreen" find-window "${details[@]}" 10 >/dev/null || fail "Error Details after a failed jog showed no Error Description"
keys Return
"$xscreen" gone "${details[@]}" 10 || fail "Enter did not answer the Error Description"
keys space
"$xscreen" find-window "${warning[@]}" 10 >/dev/null ||
    fail "after the Error Description, Space did not press Auto Tune: the keyboard was left on the hidden Error Details"
keys Escape
"$xscreen" gone "${warning[@]}" 10 || fail "Escape did not cancel the Servo Tune Warning"
menu_strip_answers "after the Error Description"
click 352 80

# --- A Step Response run, then the keyboard at once: F10, and Alt+F4 ends the program.
sleep 1
click 297 652
"$xscreen" find-window "${progress[@]}" 10 >/dev/null || fail "the Step Response button started no run"
"$xscreen" gone "${progress[@]}" 60 || fail "the Step Response run did not end within 60 s"
menu_strip_answers "after the Step Response run"
keys Alt_L+F4
explorer_ends "$shown" "$work/explorer.log"
echo "the explorer answers: keys after an Auto Tune and a Step Response run, tabs after a click on each graph, nothing on the tree during a run"
