#!/usr/bin/env bash
# The real program with the demo camera, driven as a user would click:
# recording the left raw and processed pictures (MJPEG and FFV1), checked
# with ffprobe against the frame loop's passes and frame by frame against the
# camera's truth; the faults (cancelled dialogs, an unwritable folder, a
# file-size limit reached while recording, the exit while four record); the
# counter window read back off the screen (its pace, also while the main
# thread is busy, standing still, one-frame mode, the button, the loading
# failures). Runs in a virtual X server in the build folder (see
# tests/CMakeLists.txt).
set -u
vistaro="$1"
layout_check="$2"
recording_check="$3"
counter_check="$4"
close_window="$5"
# "--any-rate" (sanitizer builds): the counter's pace is read but held only
# to 40..51 per second, and the camera's to any rate: a recording of a few
# seconds may hold only a few frames, a second only a few passes, and the
# toolbar takes longer to repaint.
any_rate="${6:-}"
least_long=20 least_short=10 least_per_second=5
if [ "$any_rate" = "--any-rate" ]; then least_long=5 least_short=3 least_per_second=1; fi
source "$(dirname "$0")/gui_driving.sh"
build=$(cd "$(dirname "$vistaro")" && pwd)
vistaro="$build/$(basename "$vistaro")"  # started from other folders too
digits="$build"

# A picture of the 30 x 30 pixels around (x, y) of the main window, with the
# mouse elsewhere (a button under it looks lit).
crop() {  # name x y
  shot crop_tmp
  convert "$work/crop_tmp.ppm" -crop 30x30+$((WX + $2 - 15))+$((WY + $3 - 15)) +repage "$work/$1.png"
}
mouse_away() {
  xdotool mousemove $((WX + 160)) $((WY + 150))
  settle
}
# The picture once the button has been repainted: two crops in a row alike.
steady_crop() {  # name x y
  crop "$1" "$2" "$3"
  crop "$1_again" "$2" "$3"
  same_picture "$1" "$1_again"
}
# Crops until the picture is the expected one.
crop_is() {  # name x y expected
  crop "$1" "$2" "$3"
  same_picture "$1" "$4"
}

cd "$build"

# --- Recording the left pictures, MJPEG then FFV1 --------------------------------
for codec in mjpeg ffv1; do
  case $codec in mjpeg) downs=1 exact="" ;; ffv1) downs=2 exact=lossless ;; esac
  start "$build" --demo
  connect_left
  connected=$(now)
  wait_for_frames 3
  for toggle in 1 2 3; do user_toggle $toggle; done
  settle
  raw="$work/raw_$codec.avi" processed="$work/processed_$codec.avi"
  raw_start=$(now)
  record left_raw_toggle "$raw" $downs
  processed_start=$(now)
  record left_processed_toggle "$processed" $downs
  sleep 4  # the recording's length
  left_raw_toggle  # stops the raw recording; the processed one runs to the exit
  settle
  exit_from_menu
  finish "$codec: File > Exit with a recording running"
  check "$codec: the raw file is 320 x 240 at 15 frames per second" "[ '$(stream_of "$raw")' = '320,240,15/1' ]"
  check "$codec: the processed file is 320 x 240 at 15 frames per second" "[ '$(stream_of "$processed")' = '320,240,15/1' ]"
  n_raw=$(frames_in "$raw") p_raw=$(passes_recorded 5)
  n_processed=$(frames_in "$processed") p_processed=$(passes_recorded 7)
  check "$codec: raw frames ($n_raw) = loop passes while recording ($p_raw) +-1" "within_one '$n_raw' '$p_raw' && [ '$n_raw' -gt $least_long ]"
  check "$codec: processed frames ($n_processed) = loop passes while recording ($p_processed) +-1" "within_one '$n_processed' '$p_processed' && [ '$n_processed' -gt $least_long ]"
  "$recording_check" raw "$raw" "$(demo_frame_at "$raw_start")" $exact >"$work/raw_check"
  check "$codec: the raw frames are the demo frames shown, upright, in order" "[ $? -eq 0 ]"
  grep FAIL "$work/raw_check"
  tail -1 "$work/raw_check"
  "$recording_check" processed "$processed" "$(demo_frame_at "$processed_start")" $exact >"$work/processed_check"
  check "$codec: the processed frames are the edge pictures of the demo frames" "[ $? -eq 0 ]"
  grep FAIL "$work/processed_check"
  tail -1 "$work/processed_check"
  check "$codec: both decode without an error" "decodes_cleanly '$raw' && decodes_cleanly '$processed'"
done

# --- Faults ---------------------------------------------------------------------
start "$build" --demo
connect_left
wait_for_frames 3
mouse_away
wait_until "$deadline" steady_crop toggle_off 87 35
left_raw_toggle
answer_file cancel
mouse_away
wait_until "$deadline" crop_is after_cancel 87 35 toggle_off
check "a cancelled file dialog leaves the toggle off" "same_picture toggle_off after_cancel"
check "... and creates nothing" "[ ! -e untitled01.avi ] && [ \$(passes_recorded 5) -eq 0 ]"

left_raw_toggle
answer_file "$work/cancelled.avi"
answer_codec cancel
mouse_away
wait_until "$deadline" crop_is after_codec_cancel 87 35 toggle_off
check "a cancelled codec choice leaves the toggle off" "same_picture toggle_off after_codec_cancel"
check "... and no file" "[ ! -e '$work/cancelled.avi' ]"

left_raw_toggle
answer_file /sys/vistaro-recording.avi  # a folder nobody may write in, root included
mouse_away
wait_until "$deadline" crop_is after_unwritable 87 35 toggle_off
check "an unwritable folder prints the creation error" "grep -qx 'Error creating file AVI. 1' '$work/out'"
check "... and leaves the toggle off" "same_picture toggle_off after_unwritable"
check "... with nothing recorded" "[ \$(passes_recorded 5) -eq 0 ]"
check "the program still runs" "kill -0 $pid"
"$close_window" "Vistaro"
finish "the close box after the faults"

# A file-size limit (3 MB, 1 kB blocks) reached part way: uncompressed
# frames of 225 kB fill it within a second. The program ignores the signal
# such a write raises, so the write fails with "File too large" instead of
# the signal ending the program.
before_launch="ulimit -f 3000" launch "$build" --demo
main_window
connect_left
wait_for_frames 3
record left_raw_toggle "$work/limited.avi" 0
box=$(wait_for_window "Error!" 100)
check "a write failure shows a message box" "[ -n '$box' ]"
mouse_away
wait_until "$deadline" crop_is after_full 87 35 toggle_off
focus "$box"
xdotool key Return
wait_window_gone "Error!"
before=$(passes) since=$(now)
wait_for_passes $((least_per_second + 1))
after=$(passes)
seconds=$(awk -v a="$since" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
check "the program goes on ($before, then $after passes $seconds s later)" "kill -0 $pid && [ $after -gt $((before + least_per_second)) ]"
check "... with the recording's toggle off" "same_picture toggle_off after_full"
settle
check "... and no second message" "no_window 'Error!'"
n=$(frames_in "$work/limited.avi") p=$(passes_recorded 5)
check "the file holds the frames written before the limit ($n of $p) and plays" "[ -n '$n' ] && [ '$n' -ge 5 ] && [ '$n' -le '$p' ] && decodes_cleanly '$work/limited.avi'"
exit_from_menu
finish "File > Exit after the write failure"

# All four recording at the exit: the demo camera on the left, a video file
# on the right.
ffmpeg -v error -f lavfi -i testsrc=s=320x240:r=15:d=2 -c:v ffv1 "$work/clip.avi"
start "$build" --demo --video "$work/clip.avi"
connect_left
choose_device 0
wait_for_frames 3
connect_right
choose_device 1
wait_for_frames 4
record left_raw_toggle "$work/four_left_raw.avi" 1
record right_raw_toggle "$work/four_right_raw.avi" 1
record left_processed_toggle "$work/four_left_processed.avi" 1
record right_processed_toggle "$work/four_right_processed.avi" 1
sleep 2  # the recordings' length
"$close_window" "Vistaro"
finish "the close box with four recordings running"
column=5
for name in left_raw right_raw left_processed right_processed; do
  f="$work/four_$name.avi"
  n=$(frames_in "$f") p=$(passes_recorded $column)
  check "$name: $n frames for $p passes, plays" "within_one '$n' '$p' && [ '$n' -gt $least_short ] && decodes_cleanly '$f'"
  column=$((column + 1))
done

# --- The counter --------------------------------------------------------------------
rate_ok() {  # rate
  if [ "$any_rate" = "--any-rate" ]; then
    awk -v r="$1" 'BEGIN { exit !(r >= 40 && r <= 51) }'
  else
    # Never faster; a loaded machine may make a tick late by more than a
    # period now and then, and that tick is lost (the main thread standing
    # still would show far less).
    awk -v r="$1" 'BEGIN { exit !(r >= 45 && r <= 51) }'
  fi
}
watch_rate() {  # seconds
  "$counter_check" watch "$digits" "$CX" "$CY" "$1" >"$work/watch"
  sed -n 's/^rate \([0-9.]*\) .*/\1/p' "$work/watch"
}
# One frame per 0.5 s: with it on the right, every pass waits for it.
ffmpeg -v error -f lavfi -i testsrc=s=320x240:r=2:d=4 -c:v ffv1 "$work/slow.avi"
start "$build" --demo --video "$work/slow.avi"
connect_left
choose_device 0
wait_for_frames 3
counter_button
counter=$(wait_for_window "Counter" 600)
check "the counter button shows the \"Counter\" window" "[ -n '$counter' ]"
# The main window lower and the counter above it, where the dialogs that
# open over the main window leave it in view.
move_window "$window" 300 300
move_window "$counter" 20 20
main_window_place
eval "$(xdotool getwindowgeometry --shell "$counter")"
CX=$X CY=$Y
counter_read() { reading=$("$counter_check" read "$digits" "$CX" "$CY"); }
wait_until "$deadline" counter_read
check "it shows four digit pictures ($reading)" "[ \$? -eq 0 ]"
rate=$(watch_rate 10)
check "it advances 50 per second over 10 s ($rate)" "rate_ok '$rate'"
counter_button
settle
check "the button does nothing while it is shown" "[ \$(xdotool search --onlyvisible --name '^Counter\$' | wc -l) -eq 1 ]"
eval "$(xdotool getwindowgeometry --shell "$counter")"
check "... and leaves it where it is" "[ $X -eq $CX ] && [ $Y -eq $CY ]"

configure_left  # the "Video Format" dialog, modal on the main thread
dialog=$(wait_for_window "Video Format" 50)
rate=$(watch_rate 5)
check "with a dialog open it keeps its pace ($rate)" "[ -n '$dialog' ] && rate_ok '$rate'"
focus "$dialog"
xdotool key Return  # keeps 320 x 240
wait_window_gone "Video Format"
wait_for_frames 3

connect_right  # the right channel on the slow file
choose_device 1
wait_for_frames 4
a=$(passes)
rate=$(watch_rate 5)
b=$(passes)
check "with every pass waiting for a slow camera ($((b - a)) passes in 5 s) it keeps its pace ($rate)" "[ $((b - a)) -le 20 ] && rate_ok '$rate'"

capture_toggle  # off, once the pass under way (waiting for the slow camera) ends
settle
"$counter_check" still "$digits" "$CX" "$CY" 2 >"$work/still"
check "it stands still while capture is off" "[ \$? -eq 0 ]"
cat "$work/still"
capture_toggle  # on
settle

one_frame_toggle
settle
start_line=$(passes)
wait_for_passes 4
shown=$("$counter_check" read "$digits" "$CX" "$CY")
end_line=$(passes)
one_frame_toggle  # back to live
settle
# In one-frame mode each pass draws the number and advances it by one.
steps=$(awk -v s="$start_line" -v e="$end_line" '!/^#/ { n++; if (n > s + 1 && n <= e) { if (($9 - last + 10000) % 10000 != 1) bad++; k++ } last = $9 } END { printf "%d %d", k, bad + 0 }' "$work/passes.log")
check "in one-frame mode it advances exactly 1 per loop pass (passes, wrong steps: $steps)" "[ '$(echo $steps | cut -d' ' -f2)' = 0 ] && [ '$(echo $steps | cut -d' ' -f1)' -ge 3 ]"
check "... and shows the number a pass drew ($shown)" "awk -v v='$shown' '!/^#/ && (\$9 + 9999) % 10000 == v + 0 { found = 1 } END { exit !found }' '$work/passes.log'"

"$close_window" "Counter"
wait_window_gone "Counter"
check "its close box closes it" "no_window Counter"
counter_button
counter=$(wait_for_window "Counter" 600)
check "... and the button shows it again" "[ -n '$counter' ]"
exit_from_menu
finish "File > Exit with the counter shown"

# Loading failures: digit 0 found nowhere and the dialog cancelled; a
# picture one row short. The program starts anyway, the button stays inactive.
mkdir -p "$work/none/a/b" "$work/short/a/b"
for d in none short; do cp "$build/modelo.mdl" "$work/$d/a/b/"; done
for d in 0 1 2 3 4 5 6 7 8 9; do cp "$build/$d.jpg" "$work/short/a/"; done
convert "$build/3.jpg" -crop 172x255+0+0 +repage -quality 95 "$work/short/a/3.jpg"

# Digit 0 found nowhere: a copy of the program, since the build folder beside
# it holds the pictures and the program looks there after ../../.
mkdir "$work/none/bin" && cp "$vistaro" "$work/none/bin/vistaro"
vistaro="$work/none/bin/vistaro" launch "$work/none/a/b" --demo
missing=$(wait_for_window "Missing 0.jpg" 100)
check "digit 0 found nowhere: the program asks for it" "[ -n '$missing' ]"
focus "$missing"
xdotool key Escape
main_window
counter_button
settle
check "... cancelled: no message, the counter button stays inactive" "[ ! -s '$work/out' ] && no_window Counter"
"$close_window" "Vistaro"
finish "the close box without digit pictures"

launch "$work/short/a/b" --demo
main_window
counter_button
settle
check "a picture 172 x 255: the size message" "[ \"\$(cat '$work/out')\" = 'Error loading image: incorrect size' ]"
check "... and the counter button stays inactive" "no_window Counter"
"$close_window" "Vistaro"
finish "the close box after the size failure"

echo "$failures failed"
[ "$failures" -eq 0 ]
