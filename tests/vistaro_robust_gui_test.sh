#!/usr/bin/env bash
# Robust tracking on the real program with the demo camera, driven as a user
# would click: the "Robust tracking" item of the "Process" menu switches it on
# and off and shows its check mark; the lock indicator in the left picture's
# corner appears only in robust mode and reads "locked" while the pattern is
# in view and "lost" while a hand covers it (the demo camera's "Video Format"
# dialog holds the hand up and takes it away), and no virtual object is drawn
# without a lock. Runs in a virtual X server in the build folder (see
# tests/CMakeLists.txt).
set -u
vistaro="$1"
layout_check="$2"
lock_check="$3"
source "$(dirname "$0")/gui_script_support.sh"

click() { xdotool mousemove $((WX + $1)) $((WY + $2)) click 1; }
# A screenshot, and the demo frame due at that moment (frames since connecting).
shot() {
  due=$(awk -v t="$(date +%s.%N)" -v c="$connected" 'BEGIN { printf "%d", (t - c) * 30 }')
  import -window root -depth 8 "$work/$1.ppm"
}
covered=0
# Reads the left picture of a shot into $indicator and $objects (pixels of
# virtual objects); the checker's report is kept in $work/view.
read_view() {
  "$lock_check" "$work/$1.ppm" $((WX + UX)) $((WY + UY)) "$due" "$covered" >"$work/view"
  indicator=$(sed -n 's/^indicator: //p' "$work/view")
  objects=$(sed -n 's/^virtual objects: \([0-9]*\) pixels$/\1/p' "$work/view")
  objects=${objects:--1}
}
# Takes shots until the left picture shows `indicator` with (objects "yes") or
# without ("no") virtual objects, for up to `seconds`.
wait_for_view() {  # name, indicator, objects yes|no, seconds
  for _ in $(seq $((${4} * 2))); do
    sleep 0.5
    shot "$1"
    read_view "$1"
    if [ "$indicator" = "$2" ]; then
      if [ "$3" = yes ] && [ "$objects" -gt 500 ]; then return 0; fi
      if [ "$3" = no ] && [ "$objects" -eq 0 ]; then return 0; fi
    fi
  done
  return 1
}
# The "Process" menu opened, its "Robust tracking" entry cut out of a shot
# into $work/NAME.png; the menu closed again.
menu_entry() {
  click 130 10
  sleep 0.5
  import -window root -depth 8 "$work/menu.ppm"
  convert "$work/menu.ppm" -crop 20x20+$((WX + 107))+$((WY + 86)) +repage "$work/$1.png"
  xdotool key Escape
  sleep 0.3
}
robust_item() {
  click 130 10
  sleep 0.5
  click 170 96
  sleep 0.3
}
# Holds the hand up or takes it away: the last entry of the "Video Format" list.
toggle_cover() {
  click 54 35
  dialog=$(wait_for_window "Video Format" 50)
  xdotool windowfocus "$dialog" 2>/dev/null
  xdotool key End Return
  covered=$((1 - covered))
}

cd "$(dirname "$vistaro")"
"$vistaro" --demo >"$work/out" 2>"$work/err" &
pid=$!
window=$(wait_for_window "Vistaro" 600)
check "the main window appears" "[ -n '$window' ]"
eval "$(xdotool getwindowgeometry --shell "$window")"
WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT
sleep 1
import -window root -depth 8 "$work/layout.ppm"
"$layout_check" "$work/layout.ppm" "$WX" "$WY" "$WW" "$WH" >"$work/layout"
check "the window's layout holds" "[ $? -eq 0 ]"
UX=$(sed -n '1s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\2/p' "$work/layout")
UY=$(sed -n '1s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")
LY=$(sed -n '2s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")

menu_entry menu_start
click 19 35  # connect the left channel (the demo camera, the only device)
connected=$(date +%s.%N)
sleep 1
click $((WW / 2 - 115)) $(((UY + 240 + LY) / 2))  # user toggle 1: tracking on

wait_for_view exact none yes 10
check "exact mode: no indicator, the torus and cube drawn ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

robust_item
menu_entry menu_on
check "the menu item shows a check mark once clicked" \
  "[ \"\$(compare -metric AE '$work/menu_start.png' '$work/menu_on.png' null: 2>&1)\" -gt 10 ]"
wait_for_view robust locked yes 10
check "robust mode: the indicator reads locked and the objects are drawn ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

toggle_cover
wait_for_view covered lost no 10
check "the pattern covered: the indicator reads lost, nothing drawn in a stale pose ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

toggle_cover
wait_for_view uncovered locked yes 10
check "the pattern uncovered: locked again ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

robust_item
menu_entry menu_off
check "the menu item's check mark goes with a second click" \
  "[ \"\$(compare -metric AE '$work/menu_start.png' '$work/menu_off.png' null: 2>&1)\" -eq 0 ]"
wait_for_view exact_again none yes 10
check "exact mode again: the indicator is gone, the objects drawn ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

# "Exit" from the "File" menu.
click 20 10
sleep 0.5
click 40 38
finish "File > Exit"

echo "$failures failed"
[ "$failures" -eq 0 ]
