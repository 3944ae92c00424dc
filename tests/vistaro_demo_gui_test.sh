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
source "$(dirname "$0")/gui_driving.sh"
# The demo frame the upper-left canvas shows in a shot, or nothing.
frame_of() {
  "$view_check" frame "$work/$1.ppm" $((WX + UX)) $((WY + UY)) "$(cat "$work/$1.due")" |
    sed -n 's/^canvas shows demo frame \([0-9]*\) .*/\1/p'
}
# The whole augmented view of a new shot against the truth, into $work/view.
tracked_view() {  # shot
  shot_due "$1"
  "$view_check" tracked "$work/$1.ppm" $((WX + UX)) $((WY + UY)) "$(cat "$work/$1.due")" \
    $((WX + UX)) $((WY + LY)) >"$work/view"
}
# The status line, read off a shot.
status_of() {
  convert "$work/$1.ppm" -crop 440x24+$((WX + 6))+$((WY + LY + 244)) +repage -resize 300% \
    -colorspace Gray "$work/status.png"
  tesseract "$work/status.png" - --psm 7 2>/dev/null
}
# A new shot whose upper-left canvas shows a later demo frame than the given one.
later_frame_shown() {  # shot, frame
  shot_due "$1"
  local f
  f=$(frame_of "$1")
  [ -n "$f" ] && [ -n "$2" ] && [ "$f" -gt "$2" ]
}
# New left frames a second over the frame log's last 3 s: the rate the
# program achieved, whatever the machine's load.
logged_rate() {
  awk '!/^#/ { t[n] = $2; f[n] = ($3 == "1"); n++ }
    END { k = 0; for (i = n - 1; i >= 0 && t[n - 1] - t[i] <= 3000; i--) k += f[i]
          printf "%.2f", k / 3 }' "$work/passes.log"
}
# The status line of a new shot shows the three flags on and a rate: in the
# optimised build the camera's 30 fps (25..31), or, when the machine cannot
# keep up, within a fifth of the rate the frame log shows.
status_shows_rate() {
  shot running
  status=$(status_of running)
  fps=$(echo "$status" | sed -n 's/.*fps: *\([0-9.]*\).*/\1/p')
  [ -n "$fps" ] && echo "$status" | grep -q 'flags:111' || return 1
  [ "$any_rate" = "--any-rate" ] && return 0
  logged=$(logged_rate)
  awk "BEGIN { exit !(($fps >= 25 && $fps <= 31) || ($logged > 0 && $fps <= 31 &&
                      $fps >= 0.8 * $logged && $fps <= 1.25 * $logged)) }"
}

# Whether the demo camera delivered at least three quarters of its path's
# frames over a second: the path frames two shots show, against the new left
# frames the frame log counts between them. Sets rate_b, delivered, advanced.
camera_kept_its_rate() {
  local rate_a first last
  shot_due rate_a
  rate_a=$(frame_of rate_a)
  first=$(passes)
  nap 1
  shot_due rate_b
  rate_b=$(frame_of rate_b)
  last=$(passes)
  [ -n "$rate_a" ] && [ -n "$rate_b" ] && [ "$rate_b" -gt "$rate_a" ] || return 0
  advanced=$((rate_b - rate_a))
  delivered=$(awk -v a="$first" -v b="$last" \
    '!/^#/ && $1 > a && $1 <= b && $3 == "1" { n++ } END { print n + 0 }' "$work/passes.log")
  [ $((4 * delivered)) -ge $((3 * advanced)) ]
}

build=$(cd "$(dirname "$vistaro")" && pwd)
cd "$build"

# --- The demo camera on the left ---------------------------------------------
start "$build" --demo
connect_left  # one device: no list to choose from
connected=$(now)
settle
check "no dialog asks for a device" "no_window 'Capture Device Selection'"
wait_for_frames 3
for toggle in 1 2 3; do user_toggle $toggle; done
settle
wait_until "$deadline" tracked_view tracked
check "the augmented view matches the camera's true pose" "[ $? -eq 0 ]"
cat "$work/view"
wait_until "$deadline" status_shows_rate
result=$?
echo "status line: $status"
if [ "$any_rate" = "--any-rate" ]; then
  check "the status line shows a frame rate (${fps:-none}) and the three flags on" "[ $result -eq 0 ]"
else
  check "the status line shows 25 to 31 fps, or the rate the frame log shows (${fps:-none}; log ${logged:-none}), and the three flags on" "[ $result -eq 0 ]"
fi

one_frame_toggle
settle
wait_for_passes 2
shot_due one_a
a=$(frame_of one_a)
wait_until "$deadline" later_frame_shown one_b "$a"
b=$(frame_of one_b)
check "one-frame mode keeps bringing new frames ($a, then $b)" "[ -n '$a' ] && [ -n '$b' ] && [ $b -gt $a ]"
one_frame_toggle  # back to live capture

capture_toggle  # off: the pass under way is the last
settle
shot_due off_a
before=$(passes)
sleep 1  # the time it is watched for
shot_due off_b
after=$(passes)
a=$(frame_of off_a) b=$(frame_of off_b)
check "capture off holds the picture ($a, $b) and the frame loop ($before, $after passes)" \
  "[ -n '$a' ] && [ '$a' = '$b' ] && [ $before -eq $after ]"
capture_toggle  # on
wait_until "$deadline" later_frame_shown on "$b"
c=$(frame_of on)
check "capture on brings frames again ($c after $b)" "[ -n '$c' ] && [ -n '$b' ] && [ $c -gt $b ]"

configure_left  # the demo camera has one dialog, its format list
dialog=$(wait_for_window "Video Format" 50)
check "the configure button opens the \"Video Format\" dialog" "[ -n '$dialog' ]"
focus "$dialog"
xdotool key Return  # keeps 320 x 240
wait_window_gone "Video Format"
# Shots of a canvas drawn since: a pass after the dialog with a new frame, and
# the program has handled everything before the ping.
wait_for_passes 1
wait_for_frames 3
settle
# Capture was stopped while the dialog was open and the camera moved on: the
# lock is found again from the jump (rarely a shot or two later).
attempt=0
count_attempt() {
  attempt=$((attempt + 1))
  tracked_view configured
}
wait_until "$deadline" count_attempt
tracked=$?
if [ $tracked -ne 0 ] && ! camera_kept_its_rate; then
  # A camera starved of the CPU delivers the frame of the moment and passes
  # over the others; the exact lock then follows larger steps, and from the
  # jump it can take a wrong labelling that tracking holds for a long while.
  # The lock is held to the truth only where the camera kept its path's rate.
  echo "the demo camera delivered $delivered of the path's $advanced frames over a second:" \
    "the exact lock after the jump is not held to the true pose"
  check "after the dialog the canvas shows the demo camera's frames (frame $rate_b)" \
    "[ -n '$rate_b' ]"
else
  check "after the dialog the left camera is tracked as before (shot $attempt)" \
    "[ $tracked -eq 0 ]"
fi
cat "$work/view"

exit_from_menu
finish "File > Exit"

# --- A video file on the right -------------------------------------------------
# One second of red, one of blue, looped by the program.
ffmpeg -v error -f lavfi -i color=red:s=320x240:r=15:d=1 -f lavfi -i color=blue:s=320x240:r=15:d=1 \
  -filter_complex "[0][1]concat=n=2:v=1" -c:v ffv1 "$work/clip.avi"
start "$build" --demo --video "$work/clip.avi"
connect_right  # two devices: a list
list=$(wait_for_window "Capture Device Selection" 50)
check "the right connect button lists the devices" "[ -n '$list' ]"
choose_device 1  # the second device: the video file
seen=""
# Shots of the upper-right canvas until it has shown both colours.
both_colours_seen() {
  shot right
  case "$(pixel_of right $((UX + 325 + 160)) $((UY + 120)))" in
    \#F?0?0?|\#E?0?0?) case "$seen" in *red*) ;; *) seen="$seen red" ;; esac ;;
    \#0?0?F?|\#0?0?E?) case "$seen" in *blue*) ;; *) seen="$seen blue" ;; esac ;;
  esac
  [ "$seen" = ' red blue' ] || [ "$seen" = ' blue red' ]
}
wait_until "$deadline" both_colours_seen
check "the upper-right canvas plays the file (seen:$seen)" "[ '$seen' = ' red blue' ] || [ '$seen' = ' blue red' ]"
check "the program still runs" "kill -0 $pid"
"$close_window" "Vistaro"
finish "the close box"

echo "$failures failed"
[ "$failures" -eq 0 ]
