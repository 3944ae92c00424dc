# Driving the real program's main window as a user would (sourced after
# gui_script_support.sh, with $vistaro the program and $layout_check the
# screen_layout_check tool set): starting it with its frame log in
# $work/passes.log, the toolbar places, the dialogs that recording and
# connecting show, and what the frame log and ffprobe say about the result.
now() { date +%s.%N; }
click() { xdotool mousemove $((WX + $1)) $((WY + $2)) click 1; }
shot() { import -window root -depth 8 "$work/$1.ppm"; }
start() {  # folder, program arguments...
  local folder="$1"
  shift
  (cd "$folder" && exec "$vistaro" --frame-log "$work/passes.log" "$@") >"$work/out" 2>"$work/err" &
  pid=$!
  window=$(wait_for_window "Vistaro" 600)
  check "the main window appears" "[ -n '$window' ]"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  WX=$X WY=$Y WW=$WIDTH
  # Until the window is drawn (slow under the sanitizers).
  for _ in $(seq 20); do
    sleep 1
    shot layout
    "$layout_check" "$work/layout.ppm" "$WX" "$WY" "$WW" "$HEIGHT" >"$work/layout" && break
  done
  UY=$(sed -n '1s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")
  LY=$(sed -n '2s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")
  MIDDLE=$(((UY + 240 + LY) / 2))
  CENTRE=$((WW / 2))
}
# Toolbar places in the main window: the left channel's connect, configure
# and save toggle, the capture group (one-frame, capture, counter) in the
# middle, the right channel's group at the right; the processed save toggles
# at both ends of the middle row, the three user toggles in its middle.
connect_left() { click 19 35; }
left_raw_toggle() { click 87 35; }
left_processed_toggle() { click 17 "$MIDDLE"; }
right_raw_toggle() { click $((WW - 18)) 35; }
right_processed_toggle() { click $((WW - 18)) "$MIDDLE"; }
one_frame_toggle() { click $((CENTRE - 33)) 35; }
capture_toggle() { click $((CENTRE - 2)) 35; }
counter_button() { click $((CENTRE + 31)) 35; }
# A loaded machine may open the menu only after the click meant for Exit:
# then the menu is closed (Escape) and File > Exit chosen again.
exit_from_menu() {
  for _ in 1 2 3; do
    click 20 10
    sleep 0.5
    click 40 38
    for _ in $(seq 30); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    xdotool key Escape
  done
}
# User toggle 1 (tracking), 2 (grid circles) or 3 (line overlay).
user_toggle() { click $((CENTRE - 146 + 31 * $1)) "$MIDDLE"; }
# The list dialog that connecting shows with more than one device.
choose_device() {  # downs
  local list
  list=$(wait_for_window "Capture Device Selection" 50 30)
  xdotool windowfocus "$list" 2>/dev/null
  [ "$1" -gt 0 ] && xdotool key --repeat "$1" Down
  xdotool key Return
}
# "File Save": the name typed over the proposed one, or Escape.
answer_file() {  # path or "cancel"
  local dialog
  dialog=$(wait_for_window "File Save" 100 30)
  [ -n "$dialog" ] || { echo "no File Save dialog"; return 1; }
  xdotool windowfocus "$dialog" 2>/dev/null
  sleep 0.2
  if [ "$1" = cancel ]; then xdotool key Escape; return 0; fi
  xdotool key ctrl+a
  xdotool type --delay 2 "$1"
  sleep 0.3
  # Confirmed until the dialog goes: on a slow run (sanitizers) the name
  # field's completion list can take the first Return.
  for _ in 1 2 3 4 5; do
    xdotool key Return
    for _ in $(seq 30); do
      [ -z "$(xdotool search --onlyvisible --name '^File Save$' 2>/dev/null)" ] && return 0
      sleep 0.1
    done
  done
  echo "the File Save dialog stays open"
  return 1
}
# "Choose Compression": the codec by its place in the list (Uncompressed RGB,
# Motion JPEG, FFV1, ...), then OK; or Cancel.
answer_codec() {  # downs or "cancel"
  local dialog
  dialog=$(wait_for_window "Choose Compression" 100 30)
  [ -n "$dialog" ] || { echo "no Choose Compression dialog"; return 1; }
  xdotool windowfocus "$dialog" 2>/dev/null
  sleep 0.2
  if [ "$1" = cancel ]; then
    xdotool key Tab Tab Tab Tab space  # list, rate, key frames, OK, Cancel
    sleep 0.5
    return 0
  fi
  [ "$1" -gt 0 ] && xdotool key --repeat "$1" Down
  xdotool key Tab Tab Tab space
  for _ in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name '^Choose Compression$' 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "the Choose Compression dialog stays open"
  return 1
}
record() {  # toggle function, path, codec downs
  "$1"
  answer_file "$2"
  answer_codec "$3"
  sleep 0.3
}
# Waits until the frame loop's last pass brought a new frame on the left
# (log column 3) or the right (4): the channel is connected and live.
wait_for_frames() {  # column
  for _ in $(seq 300); do
    tail -1 "$work/passes.log" | awk -v c="$1" '$c == "1" { found = 1 } END { exit !found }' && return 0
    sleep 0.1
  done
  echo "no frames in column $1 of the frame log"
  return 1
}
# Frame loop passes that gave a recording a frame (log column 5..8).
passes_recorded() { awk -v c="$1" '!/^#/ && $c == 1 { n++ } END { print n + 0 }' "$work/passes.log"; }
frames_in() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1" 2>/dev/null
}
