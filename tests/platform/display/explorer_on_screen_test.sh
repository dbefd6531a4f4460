#!/usr/bin/env bash
# The explorer on a real X display (Xvfb), driven as a person drives it:
#   explorer_on_screen_test.sh EXPLORER XSCREEN WORK_DIR
# Its window shows exactly the picture that the headless --png rendering makes; a click on
# a tree node selects it (its views go), a key moves the selection (the next node's views
# come); Alt+F4 closes the main window and the program ends with 0.
# Every wait is bounded; Xvfb and the explorer are ended by their own process ids. Ends
# with 77 (skipped) and says why when Xvfb cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime QV_REGISTRY=memory QV_MACHINE_HOST=process
unset QV_MACHINE WAYLAND_DISPLAY
plugin=(--plugin KxTestPlugin.kxx)

. "$here/screen_test.sh"

# The pictures the headless renderer makes.
render() {
    env -u DISPLAY "$explorer" "${plugin[@]}" --select "$1" --png "$work/$2" 2>"$work/$2.log" ||
        fail "the headless rendering of \"$1\" failed: $(cat "$work/$2.log")"
}
render "Interactive/Axis 1" axis
render "Interactive" folder

. "$here/virtual_display.sh"

# Under AddressSanitizer the leak check forgives only what the display's system libraries
# keep to the end (display_leaks.supp); the project's own code is checked as everywhere else.
LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
    "$explorer" "${plugin[@]}" --select "Interactive/Axis 1" 2>"$work/explorer.log" &
shown=$!
pids+=("$shown")
where=$("$xscreen" find-window 1024 768 10) || fail "the main window was not shown: $(cat "$work/explorer.log")"
read -r x y <<<"$where"

# The window as the renderer draws it, pixel for pixel.
"$xscreen" expect "$x" "$y" "$work/axis/explorer.png" 0 0 1024 768 10 "$work/seen-start.png" ||
    fail "the window on screen is not the rendered picture (seen: $work/seen-start.png)"

# The toolbar, the view tabs and the view pane (not the tree, whose selection shows the
# focus on screen).
pane=(206 44 818 700)
"$xscreen" click $((x + 122)) $((y + 131)) || fail "the click on the folder could not be sent"
"$xscreen" expect "$x" "$y" "$work/folder/explorer.png" "${pane[@]}" 10 "$work/seen-folder.png" ||
    fail "the click on \"Interactive\" did not select it (seen: $work/seen-folder.png)"
"$xscreen" key Down || fail "the key could not be sent"
"$xscreen" expect "$x" "$y" "$work/axis/explorer.png" "${pane[@]}" 10 "$work/seen-axis.png" ||
    fail "the Down key did not select \"Axis 1\" (seen: $work/seen-axis.png)"

"$xscreen" key Alt_L+F4 || fail "the key could not be sent"
explorer_ends "$shown" "$work/explorer.log"
echo "the explorer on screen: shown as rendered, a click and a key select nodes, Alt+F4 ends it"
