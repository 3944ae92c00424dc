#!/usr/bin/env bash
# The real program in an X server, driven as a user would: start-up message,
# the window's layout on a screenshot, "Exit" from the menu and the close box
# both ending it with status 0. Runs under xvfb-run (see tests/CMakeLists.txt).
set -u
vistaro="$1"
layout_check="$2"
close_window="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
check() {  # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
wait_for_window() {  # title, minimum width; prints the window id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      if [ "$WIDTH" -ge "$2" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}
start() {
  "$vistaro" >"$work/out" 2>"$work/err" &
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
finish() {  # expects the program to end with status 0 within 5 s
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  wait "$pid"
  status=$?
  check "$1 ends the program with status 0" "[ $status -eq 0 ]"
}

cd "$(dirname "$vistaro")"
start
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -depth 8 "$work/shot.ppm"
"$layout_check" "$work/shot.ppm" "$X" "$Y" "$WIDTH" "$HEIGHT" >"$work/layout" 2>&1
check "four 320x240 canvases in two rows, middle row between, toolbars above, status below" "[ $? -eq 0 ]"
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
