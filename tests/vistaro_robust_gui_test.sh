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
close_window="$4"
source "$(dirname "$0")/gui_driving.sh"

covered=0
# Reads the left picture of a shot into $indicator and $objects (pixels of
# virtual objects); the checker's report is kept in $work/view.
read_view() {
  "$lock_check" "$work/$1.ppm" $((WX + UX)) $((WY + UY)) "$due" "$covered" >"$work/view"
  indicator=$(sed -n 's/^indicator: //p' "$work/view")
  objects=$(sed -n 's/^virtual objects: \([0-9]*\) pixels$/\1/p' "$work/view")
  objects=${objects:--1}
}
# A new shot whose left picture shows `indicator` with (objects "yes") or
# without ("no") virtual objects.
view_shows() {  # name, indicator, objects yes|no
  shot_due "$1"
  read_view "$1"
  [ "$indicator" = "$2" ] || return 1
  if [ "$3" = yes ]; then [ "$objects" -gt 500 ]; else [ "$objects" -eq 0 ]; fi
}
# The "Process" menu opened, its "Robust tracking" entry cut out of a shot
# into $work/NAME.png once the menu is drawn; the menu closed again.
entry_cut() {  # name
  shot menu
  convert "$work/menu.ppm" -crop 20x20+$((WX + 107))+$((WY + 86)) +repage "$work/$1.png"
  # Drawn: the entry's text beside it, and the menu's plain background after it.
  [ "$(convert "$work/menu.ppm" -crop 90x16+$((WX + 130))+$((WY + 88)) +repage \
    -format '%[fx:standard_deviation > 0.1]' info:)" = 1 ] &&
    [ "$(convert "$work/menu.ppm" -crop 12x12+$((WX + 231))+$((WY + 90)) +repage \
      -format '%[fx:standard_deviation == 0 && mean > 0.9]' info:)" = 1 ]
}
menu_entry() {  # name
  open_menu 130
  wait_until "$deadline" entry_cut "$1"
  xdotool key Escape
  wait_until "$deadline" menu_gone
}
robust_item() { menu_item 130 170 96; }
# Holds the hand up or takes it away: the last entry of the "Video Format" list.
toggle_cover() {
  configure_left
  dialog=$(wait_for_window "Video Format" 50)
  focus "$dialog"
  xdotool key End Return
  wait_window_gone "Video Format"
  covered=$((1 - covered))
}

build=$(cd "$(dirname "$vistaro")" && pwd)
cd "$build"
start "$build" --demo

menu_entry menu_start
connect_left  # the demo camera, the only device
connected=$(now)
wait_for_frames 3
user_toggle 1  # tracking on
settle

wait_until "$deadline" view_shows exact none yes
check "exact mode: no indicator, the torus and cube drawn ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

robust_item
menu_entry menu_on
check "the menu item shows a check mark once clicked" \
  "[ \"\$(compare -metric AE '$work/menu_start.png' '$work/menu_on.png' null: 2>&1)\" -gt 10 ]"
wait_until "$deadline" view_shows robust locked yes
check "robust mode: the indicator reads locked and the objects are drawn ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

toggle_cover
wait_until "$deadline" view_shows covered lost no
check "the pattern covered: the indicator reads lost, nothing drawn in a stale pose ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

toggle_cover
wait_until "$deadline" view_shows uncovered locked yes
check "the pattern uncovered: locked again ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

robust_item
menu_entry menu_off
check "the menu item's check mark goes with a second click" \
  "[ \"\$(compare -metric AE '$work/menu_start.png' '$work/menu_off.png' null: 2>&1)\" -eq 0 ]"
wait_until "$deadline" view_shows exact_again none yes
check "exact mode again: the indicator is gone, the objects drawn ($indicator, $objects pixels)" "[ $? -eq 0 ]"
cat "$work/view"

exit_from_menu
finish "File > Exit"

echo "$failures failed"
[ "$failures" -eq 0 ]
