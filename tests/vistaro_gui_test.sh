#!/usr/bin/env bash
# The real program in an X server, driven as a user would: start-up message,
# the window's layout on a screenshot, "Exit" from the menu and the close box
# both ending it with status 0. Runs in a virtual X server (see tests/CMakeLists.txt).
set -u
vistaro="$1"
layout_check="$2"
close_window="$3"
source "$(dirname "$0")/gui_script_support.sh"
start() {
  # VISTARO_LD_PRELOAD: libraries to keep loaded in the program alone (the
  # leak check under AddressSanitizer, see tests/CMakeLists.txt).
  LD_PRELOAD="${VISTARO_LD_PRELOAD:-}" "$vistaro" >"$work/out" 2>"$work/err" &
  pid=$!
  # No capture device here: the program says so first.
  message=$(wait_for_window "Error!" 100)
  check "the start-up message box appears" "[ -n '$message' ]"
  xdotool windowfocus "$message" 2>/dev/null
  xdotool key Return
  window=$(wait_for_window "Vistaro" 600)
  check "the main window appears" "[ -n '$window' ]"
  sleep 1
}

cd "$(dirname "$vistaro")"
start
eval "$(xdotool getwindowgeometry --shell "$window")"
# Until the window is drawn (slow under the sanitizers).
drawn=1
for _ in $(seq 20); do
  import -window root -depth 8 "$work/shot.ppm"
  "$layout_check" "$work/shot.ppm" "$X" "$Y" "$WIDTH" "$HEIGHT" >"$work/layout" 2>&1
  drawn=$?
  [ $drawn -eq 0 ] && break
  sleep 1
done
check "four 320x240 canvases in two rows, middle row between, toolbars above, status below" "[ $drawn -eq 0 ]"
cat "$work/layout"
# "Exit" from the "File" menu.
xdotool mousemove $((X + 20)) $((Y + 10)) click 1
sleep 0.5
xdotool mousemove $((X + 40)) $((Y + 38)) click 1
finish "File > Exit"

start
"$close_window" "Vistaro"
finish "the close box"

echo "$failures failed"
[ "$failures" -eq 0 ]
