#!/usr/bin/env bash
# The explorer with its shipped plug-ins on a real X display (Xvfb), driven only by
# synthesised input, with a second program on the motion library watching the board through
# the same machine service:
#   explorer_axes_test.sh EXPLORER XSCREEN PROGRAM WORK_DIR
# A Start that the board refuses (in its power-up state) shows one box, modal to the main
# window: clicks on the toolbar, the tree and the menu while it is up do nothing, and no
# second box follows it. Once the board is initialized, the Start of each of Axis 1 to 4
# moves that axis and no other. The window moved, sized and its splitter dragged, then
# closed, opens again at that size and place with the splitter where it was.
# Every wait is bounded; Xvfb and the explorer are ended by their own process ids. Ends
# with 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 program=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
# One user's machine service for the explorer and the program; the user's registry saved.
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime
unset QV_REGISTRY QV_MACHINE QV_MACHINE_HOST WAYLAND_DISPLAY

. "$here/screen_test.sh"

# The status bar of a board just initialized, as the headless renderer draws it, on a
# machine of its own (the service's board must stay in its power-up state for now).
env -u DISPLAY QV_MACHINE_HOST=process QV_REGISTRY=memory "$explorer" --initialize --select "Board 1" \
    --png "$work/board" >"$work/board.out" 2>"$work/board.log" ||
    fail "the headless rendering failed: $(cat "$work/board.log")"

. "$here/virtual_display.sh"

# The explorer on Axis 1, shown once it says so; $shown is its process id.
start_explorer() {
    LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
        "$explorer" --select "Board 1/Interactive/Axis 1" 2>"$work/explorer-$1.log" &
    shown=$!
    pids+=("$shown")
    local waited=0
    until grep -qs '^qv-explorer: showing ' "$work/explorer-$1.log"; do
        kill -0 "$shown" 2>/dev/null || fail "the explorer ended before it showed Axis 1: $(tail -n 20 "$work/explorer-$1.log")"
        [ $waited -lt 600 ] || fail "the explorer did not show Axis 1 within 60 s"
        sleep 0.1
        waited=$((waited + 1))
    done
}
# Closes the main window with Alt+F4, the keyboard given to it by a click in the tree below
# its rows, and waits for the program's end, with 0.
close_explorer() {
    "$xscreen" click $((x + 100)) $((y + h - 80)) || fail "the click could not be sent"
    sleep 0.5
    "$xscreen" key Alt_L+F4 || fail "the key could not be sent"
    for _ in $(seq 100); do
        kill -0 "$shown" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$shown" 2>/dev/null; then
        "$xscreen" grab 0 0 1280 1024 "$work/screen-close-$1.png"
        fail "the explorer did not end within 10 s of Alt+F4 (the screen: $work/screen-close-$1.png)"
    fi
    wait "$shown"
    local status=$?
    [ "$status" -eq 0 ] || fail "the explorer ended with $status: $(tail -n 20 "$work/explorer-$1.log")"
}

n=0
click() { "$xscreen" click $((x + $1)) $((y + $2)) "${3:-left}" || fail "the click at $1,$2 could not be sent"; }
key() { "$xscreen" key "$1" || fail "the key $1 could not be sent"; }
# grab FILE: the window as it is now, to compare parts of it later
grab() { "$xscreen" grab "$x" "$y" "$w" "$h" "$work/$1" || fail "the screen could not be read"; }
# same|changed REF RX RY RW RH WHAT: waits until the window's area equals REF's, or differs
same() {
    n=$((n + 1))
    "$xscreen" expect "$x" "$y" "$work/$1" "$2" "$3" "$4" "$5" 20 "$work/seen-$n.png" || fail "$6 (seen: $work/seen-$n.png)"
}
changed() {
    n=$((n + 1))
    "$xscreen" differ "$x" "$y" "$work/$1" "$2" "$3" "$4" "$5" 10 "$work/seen-$n.png" || fail "$6 (seen: $work/seen-$n.png)"
}

# The window's parts at its first start's size: the tree's rows, the toolbar's Start, the
# view tabs, the status bar.
width=1024 height=768
w=$width h=$height
axis_row() { echo $((149 + 18 * ($1 - 1))); }
start=(16 56)
tree=(0 68 230 200)
list=(300 150 120 20)

start_explorer 1
where=$("$xscreen" find-window $width $height 10) || fail "the main window was not shown at $width x $height"
read -r x y <<<"$where"

# --- A refused Start: one box, modal to the main window.
# The Advanced page made too: it has an Apply of its own, as the Main page has.
click 340 80
click 270 80
sleep 1
click "${start[@]}"
box=$("$xscreen" find-window 492 130 10) || fail "the refused Start showed no box"
read -r bx by <<<"$box"
sleep 0.5
grab box.png
# The tree as the box came (the Start's Apply gave the page the keyboard).
grab tree.png
# While it is up: Start again, another axis in the tree, the File menu. The box stays in
# front, as it was.
click "${start[@]}"
click 133 "$(axis_row 2)"
click 20 33
same box.png $((bx - x)) $((by - y)) 492 130 "the box did not stay in front of the main window"
key Return
sleep 1
if other=$("$xscreen" find-window 492 130 3 2>/dev/null); then
    fail "a second box came after the first ($other; the first was at $bx $by)"
fi
same tree.png "${tree[@]}" "the tree took a click while the box was up"

# --- The board initialized from the tree's context menu on Board 1.
click 80 95 right
sleep 0.5
click 143 107
same board/explorer.png 0 $((height - 22)) 300 22 "Initialize Controller did not run"

# --- Each axis item's Start moves its own axis back to the page's target, 0.
for axis in 1 2 3 4; do
    out=$("$program" move $axis $((1000 * axis))) || fail "the program could not move axis $axis: $out"
done
position() {
    local line
    line=$("$program" read "$1") || fail "the program could not read axis $1: $line"
    echo "${line##* }"
}
for axis in 1 2 3 4; do
    grab "list-$axis.png"
    click 133 "$(axis_row $axis)"
    [ $axis -eq 1 ] || changed "list-$axis.png" "${list[@]}" "Axis $axis's Main page did not come"
    sleep 1
    click "${start[@]}"
    moved=""
    for _ in $(seq 100); do
        [ "$(position $axis)" = 0 ] && { moved=yes; break; }
        sleep 0.1
    done
    [ -n "$moved" ] || fail "Axis $axis's Start did not move axis $axis (at $(position $axis))"
    # The axes before it were moved back by their own items; those after it stay.
    for other in 1 2 3 4; do
        [ $other -eq $axis ] && continue
        expected=$((1000 * other))
        [ $other -lt $axis ] && expected=0
        at=$(position $other)
        [ "$at" = "$expected" ] || fail "Axis $axis's Start moved axis $other to $at (expected $expected)"
    done
done

# --- Moved, sized, the splitter dragged, closed: it opens again so.
click 133 "$(axis_row 1)"
"$xscreen" drag $((x + 400)) $((y + 12)) $((x + 460)) $((y + 62)) || fail "the drag could not be sent"
where=$("$xscreen" find-window $width $height 10) || fail "the window is gone after the move"
[ "$where" = "$((x + 60)) $((y + 50))" ] || fail "dragging the caption by 60,50 put the window at $where"
read -r x y <<<"$where"
"$xscreen" drag $((x + width - 2)) $((y + height - 2)) $((x + width + 98)) $((y + height + 78)) ||
    fail "the drag could not be sent"
"$xscreen" find-window $((width + 100)) $((height + 80)) 10 >/dev/null || fail "the corner did not size the window"
w=$((width + 100)) h=$((height + 80))
"$xscreen" drag $((x + 232)) $((y + 400)) $((x + 292)) $((y + 400)) || fail "the drag could not be sent"
sleep 1
grab closed.png
close_explorer 1

start_explorer 2
again=$("$xscreen" find-window $((width + 100)) $((height + 80)) 10) ||
    fail "the explorer did not open again at $((width + 100)) x $((height + 80))"
[ "$again" = "$x $y" ] || fail "the explorer opened again at $again, not where it was closed ($x $y)"
same closed.png 250 60 80 400 "the splitter is not where it was left"
close_explorer 2
echo "the explorer on screen: a refused Start says so once in a modal box, each axis item's Start moves its own axis alone, and the window opens again as it was closed"
