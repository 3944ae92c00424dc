#!/usr/bin/env bash
# The real program in an X server, driven as a user would: start-up message,
# the window's layout on a screenshot, "Exit" from the menu and the close box
# both ending it with status 0. Runs in a virtual X server (see tests/CMakeLists.txt).
set -u
vistaro="$1"
layout_check="$2"
close_window="$3"
source "$(dirname "$0")/gui_driving.sh"
# No capture device here: the program says so first, then shows its window.
start_without_devices() {
  launch "$(dirname "$vistaro")"
  message=$(wait_for_window "Error!" 100)
  check "the start-up message box appears" "[ -n '$message' ]"
  focus "$message"
  xdotool key Return
  window=$(wait_for_window "Vistaro" 600)
  check "the main window appears" "[ -n '$window' ]"
}

start_without_devices
measure_layout
check "four 320x240 canvases in two rows, middle row between, toolbars above, status below" "[ $? -eq 0 ]"
cat "$work/layout"
exit_from_menu
finish "File > Exit"

start_without_devices
"$close_window" "Vistaro"
finish "the close box"

echo "$failures failed"
[ "$failures" -eq 0 ]
