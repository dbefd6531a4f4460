#!/usr/bin/env bash
# The explorer on a real X display (Xvfb) used from the keyboard, as a user does:
#   explorer_keyboard_test.sh EXPLORER XSCREEN WORK_DIR
# Keys go as a person types them, each press and release on its own, a pause between; an
# Alt key as Alt held, the letter 150 ms later, Alt let go 50 ms after the letter. With the
# tree holding the keys, Alt+F and Alt+A open the File and Action menus, which stay open
# once Alt is let go; Alt pressed and let go alone, and F10, highlight the menu strip. On
# the per-axis Main page Shift+Tab and Tab leave a numeric field, the next field's value
# is selected and typing replaces it; Alt+F opens the File menu from the page; with
# Multiple Axes chosen, Alt+S presses Select Axes, whose dialog Tab, Tab and Enter answer
# with Cancel, and Alt+C the second time; on the Servo Tune item of an initialized board
# Tab to Cancel and Enter answer the Servo Tune Warning and no run starts, where Enter on
# OK starts one.
# Every wait is bounded; Xvfb and the explorer are ended by their own process ids. Ends
# with 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime
unset QV_REGISTRY QV_MACHINE WAYLAND_DISPLAY

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $* (the on-screen test needs a virtual X server)"
    exit 77
}

# The pictures the headless renderer draws, each on a machine of its own (see the desktop
# test): the page, and the window after Initialize Controller.
render() {
    local name=$1
    shift
    env -u DISPLAY QV_MACHINE_HOST=process "$explorer" "$@" --png "$work/$name" >"$work/$name.out" 2>"$work/$name.log" ||
        fail "the headless rendering \"$name\" failed: $(cat "$work/$name.log")"
}
render axis --select "Board 1/Interactive/Axis 1"
render board --initialize --select "Board 1"
# The window's size is the picture's (its PNG header: width and height from byte 16).
read -r width height < <(od -An -tu1 -j16 -N8 "$work/axis/explorer.png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')

. "$here/virtual_display.sh"

LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
    "$explorer" --select "Board 1/Interactive/Axis 1" 2>"$work/explorer.log" &
shown=$!
pids+=("$shown")
where=$("$xscreen" find-window "$width" "$height" 10) || fail "the main window was not shown: $(cat "$work/explorer.log")"
read -r x y <<<"$where"
for _ in $(seq 100); do grep -q "showing" "$work/explorer.log" && break; sleep 0.1; done

n=0
click() { "$xscreen" click $((x + $1)) $((y + $2)) "${3:-left}" || fail "the click at $1,$2 could not be sent"; }
key() { "$xscreen" key "$1" || fail "the key $1 could not be sent"; }
keys() { for k in "$@"; do key "$k"; done; }
# Alt and a letter as a person types them: Alt held, the letter 150 ms later, Alt let go
# 50 ms after it.
alt_key() { "$xscreen" type +Alt_L 150ms "$1" 50ms -Alt_L || fail "Alt+$1 could not be sent"; }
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
# Waits for a top-level window of W x H pixels, then for it to go.
window_shown() { "$xscreen" find-window "$1" "$2" 10 >/dev/null || fail "$3"; }
start=axis/explorer.png
fields=(355 250 80 90)  # Velocity, Acceleration, Deceleration and Target Position

# --- The menu strip from the tree. Each title's drop-down is looked for where only it
# comes, a second after Alt was let go.
"$xscreen" grab "$x" "$y" "$width" "$height" "$work/shown.png" || fail "the screen could not be read"
strip=(0 20 250 20)
file_menu=(4 42 36 20)
action_menu=(100 42 60 20)
alt_key f
sleep 1
changed shown.png "${file_menu[@]}" "Alt+F typed as a person types it, from the tree, left no File menu open"
keys Escape Escape
same shown.png 0 20 250 120 "Escape and Escape did not close the File menu and the menu strip"
alt_key a
sleep 1
changed shown.png "${action_menu[@]}" "Alt+A typed as a person types it, from the tree, left no Action menu open"
keys Escape Escape
same shown.png 0 20 250 120 "Escape and Escape did not close the Action menu and the menu strip"
# Alt alone, and F10, highlight the strip and open no menu; Escape puts it back.
"$xscreen" type +Alt_L 100ms -Alt_L || fail "Alt could not be sent"
changed shown.png "${strip[@]}" "Alt pressed and let go alone did not highlight the menu strip"
same shown.png "${file_menu[@]}" "Alt pressed and let go alone opened the File menu"
keys Escape
same shown.png "${strip[@]}" "Escape did not put the menu strip highlighted by Alt back"
keys F10
changed shown.png "${strip[@]}" "F10 did not highlight the menu strip"
keys Escape
same shown.png "${strip[@]}" "Escape did not put the menu strip highlighted by F10 back"

# A click into Acceleration, Shift+Tab back to Velocity, its value typed again over the
# selected one, Tab, the same for Acceleration, Tab on, and Alt+P to the list at the top:
# the four fields show what they showed. Keys that went elsewhere would have changed one.
click 390 282
key Shift_L+Tab
keys 1 0 0 0 0 Tab 1 0 0 0 0 0 Tab
alt_key p
same "$start" "${fields[@]}" "Shift+Tab and Tab did not go from field to field, or the typed values did not replace the shown ones"
# Alt+F from the page opens the File menu.
alt_key f
sleep 1
changed shown.png "${file_menu[@]}" "Alt+F typed as a person types it, from the page, left no File menu open"
keys Escape Escape
same shown.png 0 20 250 120 "Escape and Escape did not close the File menu opened from the page"

# Down in that list chooses Multiple Axes, which Select Axes serves; Alt+S presses it, and
# its dialog is answered by Tab, Tab and Enter on Cancel, the second time by Alt+C.
key Down
alt_key s
window_shown 246 272 "Alt+S did not open Select Axes"
keys Tab Tab Return
same "$start" 277 150 246 266 "Tab, Tab and Enter did not close Select Axes"
alt_key s
window_shown 246 272 "Alt+S did not open Select Axes the second time"
alt_key c
"$xscreen" gone 246 272 10 || fail "Alt+C did not press Cancel on Select Axes"
same shown.png "${strip[@]}" "Alt+C on Select Axes left the main window's menu strip highlighted"

# Initialize Controller from the tree's context menu, then the Servo Tune item.
click 80 95 right
sleep 0.5
click 143 107
same board/explorer.png 0 $((height - 22)) "$width" 22 "Initialize Controller from the context menu did not run"
click 70 239
sleep 1
click 145 257
sleep 2
"$xscreen" grab "$x" "$y" "$width" "$height" "$work/tune.png" || fail "the screen could not be read"
axis_list=(285 120 145 24)
# Auto Tune, then Tab to Cancel and Enter: the warning goes and no run starts (a run
# greys the axis list at once).
click 654 336
window_shown 396 148 "Auto Tune showed no Servo Tune Warning"
keys Tab Return
sleep 2
same tune.png "${axis_list[@]}" "Enter on the focused Cancel of the Servo Tune Warning started a run"
same tune.png 202 206 396 148 "the Servo Tune Warning did not close"
# Enter on OK, its default button: the run starts.
click 654 336
window_shown 396 148 "Auto Tune showed no Servo Tune Warning the second time"
key Return
changed tune.png "${axis_list[@]}" "Enter on the Servo Tune Warning's OK started no run"
kill -0 "$shown" 2>/dev/null || fail "the explorer ended: $(tail -n 20 "$work/explorer.log")"
echo "the explorer from the keyboard: Alt+F and Alt+A from the tree and a page, Alt and F10 alone, Tab between numeric fields, Alt+S and its dialog's Alt+C, the Servo Tune Warning's Cancel and OK"
