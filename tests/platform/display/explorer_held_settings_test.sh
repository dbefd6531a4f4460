#!/usr/bin/env bash
# The explorer started on a real X display (Xvfb) while another program holds the settings
# database (BEGIN EXCLUSIVE, through settings_hold), driven as a person drives it:
#   explorer_held_settings_test.sh EXPLORER XSCREEN HOLD WORK_DIR
# During the hold, Interactive opened by its box shows the note that says why it has no axes,
# and the note chosen shows its text as the headless rendering under the same hold does. Once
# the hold has passed, Interactive chosen again and opened shows Axis 1 to 4 and Vector Space
# 1: Down chooses Axis 1, whose pages and the rows below it are those of a start without the
# hold. Alt+F4 ends the program with 0. Every wait is bounded; Xvfb, the hold and the
# explorer are ended by their own process ids. Ends with 77 (skipped) and says why when Xvfb
# cannot start here.
set -uo pipefail
explorer=$1 xscreen=$2 hold=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/data" "$work/runtime"
export QV_DATA_DIR=$work/data QV_RUNTIME_DIR=$work/runtime QV_REGISTRY=memory QV_MACHINE_HOST=process
unset QV_MACHINE WAYLAND_DISPLAY
db=$work/data/settings.sqlite3
note="Axes not read: the settings are busy: another program holds them (status -13)"

. "$here/screen_test.sh"

# The pictures the headless renderer makes: without the hold (which makes the database, as a
# user's earlier start did), then under it.
env -u DISPLAY "$explorer" --select "Interactive/Axis 1" --png "$work/axis" 2>"$work/axis.log" ||
    fail "the headless rendering of Axis 1 failed: $(cat "$work/axis.log")"
env -u DISPLAY "$hold" "$db" "$explorer" --select "Interactive/$note" --png "$work/held" 2>"$work/held.log" ||
    fail "the headless rendering of the note under the hold failed: $(cat "$work/held.log")"

. "$here/virtual_display.sh"

# The hold lasts until the test lets it go.
hold_settings "$hold" "$db"

LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/display_leaks.supp \
    "$explorer" 2>"$work/explorer.log" &
shown=$!
pids+=("$shown")
where=$("$xscreen" find-window 1024 768 20) || fail "the main window was not shown: $(cat "$work/explorer.log")"
read -r x y <<<"$where"

# The toolbar, the view tabs and the view pane; of Axis 1's Main page, the part above the
# execution status, which shows what the board last answered; the tree's rows below the
# selected one.
pane=(206 44 818 700)
page=(206 44 818 430)
below=(4 159 210 108)
"$xscreen" click $((x + 70)) $((y + 131)) || fail "the click on the box of Interactive could not be sent"
"$xscreen" click $((x + 150)) $((y + 149)) || fail "the click on the note could not be sent"
"$xscreen" expect "$x" "$y" "$work/held/explorer.png" "${pane[@]}" 10 "$work/seen-note.png" ||
    fail "the note chosen during the hold does not show its text (seen: $work/seen-note.png)"

release_settings

# Interactive closed, chosen again and opened; Down chooses its first row.
"$xscreen" click $((x + 70)) $((y + 131)) || fail "the click on the box of Interactive could not be sent"
"$xscreen" click $((x + 122)) $((y + 131)) || fail "the click on Interactive could not be sent"
"$xscreen" click $((x + 70)) $((y + 131)) || fail "the click on the box of Interactive could not be sent"
"$xscreen" key Down || fail "the key could not be sent"
"$xscreen" expect "$x" "$y" "$work/axis/explorer.png" "${page[@]}" 10 "$work/seen-axis.png" ||
    fail "once the hold passed, Down below Interactive did not choose Axis 1 (seen: $work/seen-axis.png)"
"$xscreen" expect "$x" "$y" "$work/axis/explorer.png" "${below[@]}" 10 "$work/seen-rows.png" ||
    fail "once the hold passed, Interactive does not show Axis 2 to 4 and Vector Space 1 (seen: $work/seen-rows.png)"

"$xscreen" key Alt_L+F4 || fail "the key could not be sent"
explorer_ends "$shown" "$work/explorer.log"
echo "the explorer over a held settings database: the note says why, and the axes come once the hold has passed"
