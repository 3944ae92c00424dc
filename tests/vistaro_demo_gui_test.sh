#!/usr/bin/env bash
# The real program with the demo camera, driven as a user would click, its
# screen checked against the camera's true pose: connect, tracking and both
# overlays, the status line's frame rate, one-frame mode, capture off and on,
# the configure dialog; then the right channel on a video file. Each run ends
# from the menu or the close box with status 0. Runs in a virtual X server in the
# build folder (see tests/CMakeLists.txt).
set -u
vistaro="$1"
layout_check="$2"
view_check="$3"
close_window="$4"
# "--any-rate" (sanitizer builds, too slow for the camera's 30 fps): the
# status line's rate is read but not held to 25..31.
any_rate="${5:-}"
source "$(dirname "$0")/gui_script_support.sh"
# A screenshot, and the demo frame due at that moment (frames since connecting).
shot() {
  awk -v t="$(date +%s.%N)" -v c="${connected:-0}" 'BEGIN { printf "%d", (t - c) * 30 }' \
    >"$work/$1.due"
  import -window root -depth 8 "$work/$1.ppm"
}
# Clicks at a position in the main window.
click() { xdotool mousemove $((WX + $1)) $((WY + $2)) click 1; }
# The demo frame the upper-left canvas shows in a shot, or nothing.
frame_of() {
  "$view_check" frame "$work/$1.ppm" $((WX + UX)) $((WY + UY)) "$(cat "$work/$1.due")" |
    sed -n 's/^canvas shows demo frame \([0-9]*\) .*/\1/p'
}
# The whole augmented view of a shot against the truth, into $work/view.
view_check_tracked() {
  "$view_check" tracked "$work/$1.ppm" $((WX + UX)) $((WY + UY)) "$(cat "$work/$1.due")" \
    $((WX + UX)) $((WY + LY)) >"$work/view"
}
# The status line, read off a shot.
status_of() {
  convert "$work/$1.ppm" -crop 440x24+$((WX + 6))+$((WY + LY + 244)) +repage -resize 300% \
    -colorspace Gray "$work/status.png"
  tesseract "$work/status.png" - --psm 7 2>/dev/null
}
# The colour (#RRGGBB) at a position in the main window in a shot.
pixel_of() {
  convert "$work/$1.ppm" -crop 1x1+$((WX + $2))+$((WY + $3)) +repage -depth 8 txt:- |
    grep -o '#[0-9A-F]\{6\}' | head -1
}
start() {  # program arguments...
  "$vistaro" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  window=$(wait_for_window "Vistaro" 600)
  check "the main window appears" "[ -n '$window' ]"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT
  sleep 1
  # The canvases are black until something is connected: find them.
  shot layout
  "$layout_check" "$work/layout.ppm" "$WX" "$WY" "$WW" "$WH" >"$work/layout"
  check "the window's layout holds" "[ $? -eq 0 ]"
  UX=$(sed -n '1s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\2/p' "$work/layout")
  UY=$(sed -n '1s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")
  LY=$(sed -n '2s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")
}

cd "$(dirname "$vistaro")"

# Toolbar positions in the window (the layout above is checked each run):
# the left channel's connect and configure buttons at the top left, the
# capture toolbar (one-frame, capture) in the middle, the right channel's
# connect button at the top right, the three user toggles (tracking, grid,
# lines) in the middle row.
toolbar_y=35
middle_row_y() { echo $(((UY + 240 + LY) / 2)); }

# --- The demo camera on the left ---------------------------------------------
start --demo
click 19 $toolbar_y  # connect the left channel: one device, no list to choose from
connected=$(date +%s.%N)
sleep 1
check "no dialog asks for a device" "[ -z \"\$(xdotool search --onlyvisible --name 'Capture Device Selection' 2>/dev/null)\" ]"
middle=$(middle_row_y)
centre=$((WW / 2))
for dx in -115 -84 -53; do click $((centre + dx)) "$middle"; sleep 0.1; done
sleep 1.4  # within 2 s of switching tracking and the overlays on
shot tracked
view_check_tracked tracked
check "the augmented view matches the camera's true pose" "[ $? -eq 0 ]"
cat "$work/view"
sleep 2
shot running
status=$(status_of running)
echo "status line: $status"
fps=$(echo "$status" | sed -n 's/.*fps: *\([0-9.]*\).*/\1/p')
if [ "$any_rate" = "--any-rate" ]; then
  check "the status line shows a frame rate (${fps:-none}) and the three flags on" \
    "[ -n '$fps' ] && echo '$status' | grep -q 'flags:111'"
else
  check "the status line shows 25 to 31 fps (${fps:-none}) and the three flags on" \
    "[ -n '$fps' ] && echo '$status' | grep -q 'flags:111' && awk 'BEGIN { exit !($fps >= 25 && $fps <= 31) }'"
fi

click $((centre - 33)) $toolbar_y  # one-frame mode
sleep 1
shot one_a
sleep 1
shot one_b
a=$(frame_of one_a) b=$(frame_of one_b)
check "one-frame mode keeps bringing new frames ($a, then $b)" "[ -n '$a' ] && [ -n '$b' ] && [ $b -gt $a ]"
click $((centre - 33)) $toolbar_y  # back to live capture

click $((centre - 2)) $toolbar_y  # capture off
sleep 0.5
shot off_a
sleep 1
shot off_b
a=$(frame_of off_a) b=$(frame_of off_b)
check "capture off holds the picture ($a, $b)" "[ -n '$a' ] && [ '$a' = '$b' ]"
click $((centre - 2)) $toolbar_y  # capture on
sleep 1
shot on
c=$(frame_of on)
check "capture on brings frames again ($c after $b)" "[ -n '$c' ] && [ -n '$b' ] && [ $c -gt $b ]"

click 54 $toolbar_y  # configure: the demo camera has one dialog, its format list
dialog=$(wait_for_window "Video Format" 50)
check "the configure button opens the \"Video Format\" dialog" "[ -n '$dialog' ]"
xdotool windowfocus "$dialog" 2>/dev/null
xdotool key Return  # keeps 320 x 240
# Capture was stopped while the dialog was open and the camera moved on: the
# lock is found again from the jump (rarely a shot or two later).
tracked=no
for attempt in 1 2 3; do
  sleep 1.5
  shot configured
  if view_check_tracked configured; then tracked=yes; break; fi
done
check "after the dialog the left camera is tracked as before (shot $attempt)" "[ $tracked = yes ]"
cat "$work/view"

# "Exit" from the "File" menu.
click 20 10
sleep 0.5
click 40 38
finish "File > Exit"

# --- A video file on the right -------------------------------------------------
# One second of red, one of blue, looped by the program.
ffmpeg -v error -f lavfi -i color=red:s=320x240:r=15:d=1 -f lavfi -i color=blue:s=320x240:r=15:d=1 \
  -filter_complex "[0][1]concat=n=2:v=1" -c:v ffv1 "$work/clip.avi"
start --demo --video "$work/clip.avi"
click $((WW - 86)) $toolbar_y  # connect the right channel: two devices, a list
list=$(wait_for_window "Capture Device Selection" 50)
check "the right connect button lists the devices" "[ -n '$list' ]"
xdotool windowfocus "$list" 2>/dev/null
xdotool key Down Return  # the second device: the video file
seen=""
for _ in $(seq 12); do
  sleep 0.25
  shot right
  colour=$(pixel_of right $((UX + 325 + 160)) $((UY + 120)))
  case "$colour" in
    \#F?0?0?|\#E?0?0?) case "$seen" in *red*) ;; *) seen="$seen red" ;; esac ;;
    \#0?0?F?|\#0?0?E?) case "$seen" in *blue*) ;; *) seen="$seen blue" ;; esac ;;
  esac
done
check "the upper-right canvas plays the file (seen:$seen)" "[ '$seen' = ' red blue' ] || [ '$seen' = ' blue red' ]"
check "the program still runs" "kill -0 $pid"
"$close_window" "Vistaro"
finish "the close box"

echo "$failures failed"
[ "$failures" -eq 0 ]
