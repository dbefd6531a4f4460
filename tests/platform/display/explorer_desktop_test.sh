#!/usr/bin/env bash
# The explorer with its shipped plug-ins on a real X display (Xvfb), used as a person uses a
# desktop program:
#   explorer_desktop_test.sh EXPLORER XSCREEN WORK_DIR
# A message box over the page comes centred and gives the keyboard back; drop-down lists
# open, and the keys and the pointer choose in them; the list asked to close twenty
# times over (what once crashed the explorer) closes cleanly each time; the tree's context
# menu runs Initialize Controller and the pane is then the headless picture; the graph's
# menu plots the velocity; the caption drags the window and its corner sizes it; the File
# menu's Exit ends the program with 0.
# Every wait is bounded; Xvfb and the explorer are ended by their own process ids. Ends
# with 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime
unset QV_REGISTRY QV_MACHINE WAYLAND_DISPLAY

. "$here/screen_test.sh"

# The pictures the headless renderer makes (the first start registers the shipped modules),
# each on a machine of its own: the board the renderer initializes would otherwise stay
# initialized in the machine service, which outlives it by a few seconds, for the explorer
# shown next, whose board must be in its power-up state.
render() {
    local name=$1
    shift
    env -u DISPLAY QV_MACHINE_HOST=process "$explorer" "$@" --png "$work/$name" >"$work/$name.out" 2>"$work/$name.log" ||
        fail "the headless rendering \"$name\" failed: $(cat "$work/$name.log")"
}
render axis --select "Board 1/Interactive/Axis 1"
render board --initialize --select "Board 1"

. "$here/virtual_display.sh"

# Under AddressSanitizer the leak check forgives only what the display's system libraries
# keep to the end (display_leaks.supp).
LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
    "$explorer" --select "Board 1/Interactive/Axis 1" 2>"$work/explorer.log" &
shown=$!
pids+=("$shown")
# The first start's window: 1024 x 768.
width=1024 height=768
where=$("$xscreen" find-window $width $height 10) || fail "the main window was not shown: $(cat "$work/explorer.log")"
read -r x y <<<"$where"

n=0
# click|key ... : sends input relative to the window (click) or as is (key)
click() { "$xscreen" click $((x + $1)) $((y + $2)) "${3:-left}" || fail "the click at $1,$2 could not be sent"; }
key() { "$xscreen" key "$1" || fail "the key $1 could not be sent"; }
# same|changed REF RX RY RW RH WHAT: waits until the window's area equals REF's, or differs
same() {
    n=$((n + 1))
    "$xscreen" expect "$x" "$y" "$work/$1" "$2" "$3" "$4" "$5" 40 "$work/seen-$n.png" ||
        fail "$6 (seen: $work/seen-$n.png)"
}
changed() {
    n=$((n + 1))
    "$xscreen" differ "$x" "$y" "$work/$1" "$2" "$3" "$4" "$5" 10 "$work/seen-$n.png" ||
        fail "$6 (seen: $work/seen-$n.png)"
}
alive() { kill -0 "$shown" 2>/dev/null || fail "the explorer ended $1: $(tail -n 20 "$work/explorer.log")"; }

# The page's status group shows the board's power-up state once the page has polled it;
# the picture is made before that: the rest of the window is compared.
start=axis/explorer.png
same "$start" 0 0 $width 476 "the window on screen is not the rendered picture"

# The board is in its power-up state: Apply is refused in a message box, centred over the
# window; Return answers it, and the keys reach the page again (F4 opens the focused list).
click 485 455
box=$("$xscreen" find-window 492 130 10) || fail "Apply showed no message box"
bx=$(((width - 492) / 2)) by=$(((height - 130) / 2))
[ "$box" = "$((x + bx)) $((y + by))" ] || fail "the message box is at $box, not centred over the window"
key Return
same "$start" $bx $by 492 130 "the message box did not close"
key F4
changed "$start" 418 146 104 40 "after the message box the keys do not reach the page"
# The keys move in the open list and choose; closed, they move the choice.
key Down
key Return
same "$start" 418 146 104 40 "Return did not close the list"
changed "$start" 418 124 104 22 "the keys did not choose Multiple Axes"
"$xscreen" grab "$x" "$y" $width $height "$work/multiple.png" || fail "the screen could not be read"
key Up
changed multiple.png 418 124 104 22 "Up did not move the choice back"
key Down
same multiple.png 418 124 104 22 "Down did not move the choice on again"

# Operation Mode: the list opens under its field, and picking Velocity with the pointer
# turns the cycle rows off.
list=(355 219 170 86)
cycle=(255 345 270 40)
click 512 209
changed "$start" "${list[@]}" "the Operation Mode list did not open"
click 397 261
same "$start" "${list[@]}" "the list did not close on the pick"
changed "$start" "${cycle[@]}" "picking Velocity did not reach the page"

# The list asked to close while it is open, twenty times over: it closes up and opens again.
for round in $(seq 20); do
    click 512 209
    changed "$start" "${list[@]}" "round $round: the list did not open"
    "$xscreen" close $((x + 400)) $((y + 260)) || fail "round $round: the close request could not be sent"
    same "$start" "${list[@]}" "round $round: the list did not close on the close request"
    alive "in round $round of opening and closing the list"
done

# The tree's context menu on Board 1: Initialize Controller. Afterwards the pane and the
# status bar are the headless picture of the initialized board (nothing of the progress
# window is left).
click 80 95 right
changed board/explorer.png 80 96 130 24 "the context menu did not open"
click 143 107
same board/explorer.png 0 $((height - 22)) $width 22 "Initialize Controller from the context menu did not run"
same board/explorer.png 240 88 $((width - 242)) $((height - 112)) "the board's pane is not the rendered picture after Initialize Controller"

# The graph's menu on Axis 1's Misc. Plots tab: Plot Axis Velocity changes the plot's title.
click 133 149
click 420 81
same axis/view-3.png 240 92 200 16 "the Misc. Plots tab does not show the position plot"
click 540 300 right
changed axis/view-3.png 540 300 175 185 "the graph's menu did not open"
click 600 416
changed axis/view-3.png 240 92 200 16 "Plot Axis Velocity from the graph's menu did not reach the plot"

# The caption moves the window, the corner sizes it; the status bar follows the bottom.
"$xscreen" drag $((x + 400)) $((y + 12)) $((x + 460)) $((y + 62)) || fail "the drag could not be sent"
where=$("$xscreen" find-window $width $height 10) || fail "the window is gone after the move"
[ "$where" = "$((x + 60)) $((y + 50))" ] || fail "dragging the caption by 60,50 put the window at $where, not $((x + 60)) $((y + 50))"
read -r x y <<<"$where"
"$xscreen" drag $((x + width - 2)) $((y + height - 2)) $((x + width + 98)) $((y + height + 78)) ||
    fail "the drag could not be sent"
"$xscreen" find-window $((width + 100)) $((height + 80)) 10 >/dev/null ||
    fail "dragging the corner by 100,80 did not size the window to $((width + 100))x$((height + 80))"
n=$((n + 1))
"$xscreen" expect "$x" $((y + 80)) "$work/board/explorer.png" 0 $((height - 22)) 300 22 10 "$work/seen-$n.png" ||
    fail "the status bar did not follow the window's bottom (seen: $work/seen-$n.png)"

# The File menu: Exit ends the program.
click 20 33
changed "$start" 0 40 80 30 "the File menu did not open"
click 35 54
for _ in $(seq 100); do
    kill -0 "$shown" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$shown" 2>/dev/null && fail "the explorer did not end within 10 s of File, Exit"
wait "$shown"
status=$?
[ "$status" -eq 0 ] || fail "the explorer ended with $status: $(tail -n 20 "$work/explorer.log")"
echo "the explorer as a desktop program: message box, drop-down list, twenty closed lists, context, graph and File menus, move and size"
