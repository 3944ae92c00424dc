#!/usr/bin/env bash
# A seeded random walk over every control of the real program, checking after
# each step that it is still well: the program started with the demo camera,
# the stereo demo cameras and a short video file, and driven as a user would
# (connecting and configuring both channels, capture on and off, one-frame
# mode, the counter window shown and closed, the four recordings started in
# Motion JPEG or FFV1 and stopped, cancelled file and codec dialogs, the user
# toggles, both valuators, robust tracking, the hand over the pattern, the
# menus, and the windows moved, resized, minimised and restored).
#
#   vistaro_monkey.sh VISTARO LAYOUT_CHECK CLOSE_WINDOW [--seed S] [--actions N]
#       [--replay FILE] [--list] [--keep-going] [--answer-seconds T] [--rss-margin-mb M]
#       [--cpu-cores C]
#
# --seed S --actions N: the walk (default seed 1, 200 actions); the same seed
# and count give the same list. --replay FILE: a list as printed by a run
# (one action a line). --list: print the list and stop. --keep-going: go on
# after a broken invariant (by default the walk stops there, and the actions
# so far are the replay). --answer-seconds T: how soon the frame log must
# advance while capture runs (default 2; more for the sanitizer builds).
# --rss-margin-mb M: how far resident memory may grow over its size after the
# first connection (default 320: both pictures at 640 x 480 with robust
# tracking and four FFV1 recordings, the heaviest state, measured 234 MB over
# one 320 x 240 picture, about 50 MB per FFV1 encoder; the rest is the
# allocator's high water over a long walk; the sanitizers keep freed memory
# aside and shadow what is used: more there). --cpu-cores C: the CPU the
# program may use over 10 s with no recording running and no camera at
# 640 x 480 (default 1 core; a sanitized program does the same work several
# times slower); each recording running in that time, and each side live at
# 640 x 480 (the demo camera renders four times the pixels), allows a quarter
# of C more (the heaviest state measured 1.5 cores).
#
# After every action: the program is alive and answers (a ping; the X server
# knows its window); while its frame loop runs, the frame log advances within
# T seconds, and at most 500 passes a second (a loop with nothing to wait for
# spins); resident memory stays under its size after the first connection
# plus the margin, and on walks of 1,000 actions or more its highest with no
# recording running stays, in the second half, within 32 MB of the first
# half's; the CPU over the last 10 s stays under its limit; threads (Qt's
# pooled threads apart, held to one per core) and descriptors come back to
# what they were the first times the same state (channels, recordings,
# counter, capture mode) was seen; no dialog is left open. At the end File > Exit ends it with status 0, and every recording
# decodes cleanly with as many frames as the frame log's passes gave it.
# VISTARO_MONKEY_TIMES=1 prints where each action's time went.
set -u
vistaro=$(realpath "$1")
layout_check=$(realpath "$2")
close_window=$(realpath "$3")
shift 3
seed=1 actions=200 replay="" list_only="" keep_going="" answer_seconds=2 rss_margin_mb=320 cpu_cores=1.0
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed="$2"; shift 2 ;;
    --actions) actions="$2"; shift 2 ;;
    --replay) replay="$2"; shift 2 ;;
    --list) list_only=1; shift ;;
    --keep-going) keep_going=1; shift ;;
    --answer-seconds) answer_seconds="$2"; shift 2 ;;
    --rss-margin-mb) rss_margin_mb="$2"; shift 2 ;;
    --cpu-cores) cpu_cores="$2"; shift 2 ;;
    *) echo "vistaro_monkey.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(dirname "$vistaro")
source "$here/gui_driving.sh"
rss_margin_kb=$((rss_margin_mb * 1024))

# --- The model ------------------------------------------------------------------------
# What the program's state is after each action, as its code defines it: the
# generator draws actions that make sense in it, and the run knows what to
# expect (the frame loop running, the recordings, the windows).
# Devices: 0 the demo camera, 1 and 2 the stereo demo cameras, 3 the file.
model_reset() {
  dev=([0]=-1 [1]=-1)   # per side (0 left, 1 right): the device connected, or -1
  live=([0]=0 [1]=0)    # the side's capture object is live
  size=([0]=0 [1]=0)    # the side's picture size (0 none, 1 320 x 240, 2 640 x 480, 3 160 x 120)
  ctl=([0]=0 [1]=0)     # the side's configure and save buttons are active
  fmt=([0]=1 [1]=1 [2]=1 [3]=1)  # each device's format (1..3 as size)
  recording=([0]=0 [1]=0 [2]=0 [3]=0)  # left raw, right raw, left processed, right processed
  rec_size=([0]=0 [1]=0 [2]=0 [3]=0)
  capture_active=0 capture_on=1 idle=0 one_frame=0 startstop_active=0
  counter_shown=0 counter_min=0 main_min=0 robust=0
}
side_of() { echo $(($1 % 2)); }  # recording -> side
# A side's picture size changed: its recordings stop at the next pass.
size_changed() {  # side
  local r
  for r in 0 1 2 3; do
    [ "$(side_of $r)" = "$1" ] && [ "${recording[$r]}" = 1 ] && [ "${rec_size[$r]}" != "${size[$1]}" ] &&
      recording[$r]=0
  done
}
update_controls() {  # side
  local connected=0
  [ "${dev[$1]}" -ge 0 ] && connected=1
  ctl[$1]=$connected
  [ "$1" = 0 ] && startstop_active=$connected
  if [ $connected = 1 ]; then
    capture_active=1
    [ "${live[$1]}" = 1 ] && idle=1
  fi
}
model_capture() {
  local s
  capture_on=$((1 - capture_on))
  for s in 0 1; do
    [ "${dev[$s]}" -ge 0 ] && live[$s]=$capture_on
    update_controls $s
  done
  idle=$capture_on
}
model_apply() {  # action words
  local s
  case "$1" in
    connect)
      s=$2
      if [ "$3" = cancel ]; then
        dev[$s]=-1 live[$s]=0
      elif [ "${dev[$((1 - s))]}" = "$3" ]; then
        # The other side holds the device: busy ("Can not connect to capture
        # device." on the output), the side left without one, its controls
        # as they were.
        dev[$s]=-1 live[$s]=0
      else
        dev[$s]=$3 live[$s]=1
        fmt[$3]=1
        size[$s]=1
        size_changed "$s"
        update_controls "$s"
      fi
      ;;
    configure)
      s=$2
      [ "${ctl[$s]}" = 1 ] && [ "${dev[$s]}" -ge 0 ] || return 0
      if [ "${dev[$s]}" = 3 ]; then
        live[$s]=0  # the file has no dialog: "Could not set configuration.", left stopped
      elif [ "$3" != cancel ] && [ "$3" != cover ]; then
        fmt[${dev[$s]}]=$3
        size[$s]=$3
        size_changed "$s"
      fi
      update_controls "$s"
      ;;
    capture | menu_startstop)
      if [ "$1" = capture ] && [ "$capture_active" = 1 ]; then model_capture; fi
      if [ "$1" = menu_startstop ] && [ "$startstop_active" = 1 ]; then model_capture; fi
      ;;
    one_frame)
      one_frame=$((1 - one_frame))
      for s in 0 1; do
        [ "${dev[$s]}" -ge 0 ] && live[$s]=1
        if [ $one_frame = 0 ] && [ "${dev[$s]}" -ge 0 ]; then
          size[$s]=${fmt[${dev[$s]}]}
          size_changed "$s"
        fi
      done
      ;;
    counter_show) [ "$main_min" = 1 ] || counter_shown=1 ;;
    counter_close) counter_shown=0 counter_min=0 ;;
    record)
      local r=$2
      s=$(side_of "$r")
      [ "${ctl[$s]}" = 1 ] || return 0
      if [ "${recording[$r]}" = 1 ]; then
        recording[$r]=0
      elif [ "$3" = mjpeg ] || [ "$3" = ffv1 ]; then
        recording[$r]=1 rec_size[$r]=${size[$s]}
      fi
      ;;
    robust) robust=$((1 - robust)) ;;
    minimise) if [ "$2" = main ]; then main_min=1; else counter_min=1; fi ;;
    restore) if [ "$2" = main ]; then main_min=0; else counter_min=0; fi ;;
  esac
}

# --- Drawing the walk -----------------------------------------------------------------
rng=0
random() {  # n: sets r to 0..n-1
  rng=$(((rng * 1103515245 + 12345) & 0x7fffffff))
  r=$(((rng >> 8) % $1))
}
pick() {  # words...: sets picked to one of them
  random $#
  local all=("$@")
  picked=${all[$r]}
}
sides=(left right)
recordings=(left_raw right_raw left_processed right_processed)
# One action line for the current model state (and the model moved on).
draw_action() {
  local line="" s d c
  if [ "$main_min" = 1 ]; then
    random 10
    if [ $r -lt 5 ]; then
      line="restore main"
    elif [ "$counter_shown" = 1 ] && [ $r -lt 8 ]; then
      if [ "$counter_min" = 1 ]; then line="restore counter"; else pick move_counter close_counter; line=$picked; fi
    else
      random 20
      line="wait $((r * 100))"
    fi
  else
    # Weights: connecting and recording most, the windows least.
    local kinds=(connect connect connect connect configure configure configure capture capture
      one_frame one_frame counter_show counter_show close_counter close_counter record record record
      record record user_toggle user_toggle user_toggle valuator valuator robust cover menu move resize
      minimise wait)
    pick "${kinds[@]}"
    case "$picked" in
      connect)
        random 2; s=$r
        random 10
        if [ $r = 0 ]; then d=cancel; else random 4; d=$r; fi
        line="connect ${sides[$s]} $d"
        ;;
      configure)
        random 2; s=$r
        pick 1 1 2 3 cancel
        line="configure ${sides[$s]} $picked"
        ;;
      cover)
        random 2
        line="configure ${sides[$r]} cover"
        ;;
      capture) line="capture" ;;
      one_frame) line="one_frame" ;;
      counter_show) line="counter_show" ;;
      close_counter) line="close_counter" ;;
      record)
        random 4; c=$r
        pick mjpeg mjpeg mjpeg ffv1 ffv1 ffv1 cancel_file cancel_codec
        line="record ${recordings[$c]} $picked"
        ;;
      user_toggle) random 3; line="user_toggle $((r + 1))" ;;
      valuator) random 2; s=$((r + 1)); random 101; line="valuator $s $r" ;;
      robust) line="robust" ;;
      menu)
        pick menu_startstop menu_startstop menu_connect menu_configure menu_f1 menu_f2 menu_fr3 menu_about
        line="$picked"
        ;;
      move)
        random 3
        if [ $r -gt 0 ] || [ "$counter_shown" = 0 ]; then
          random 101; c=$r; random 101
          line="move main $c $r"
        else
          line=move_counter
        fi
        ;;
      resize)
        random 3
        if [ $r -gt 0 ] || [ "$counter_shown" = 0 ]; then
          random 4
          if [ $r = 0 ]; then line="resize main 0 0"; else random 301; c=$r; random 201; line="resize main $c $r"; fi
        else
          random 301; c=$r; random 201
          line="resize counter $c $r"
        fi
        ;;
      minimise)
        if [ "$counter_shown" = 1 ] && [ "$counter_min" = 0 ]; then
          pick main counter
          line="minimise $picked"
        elif [ "$counter_min" = 1 ]; then
          line="restore counter"
        else
          line="minimise main"
        fi
        ;;
      wait) random 20; line="wait $((r * 100))" ;;
    esac
  fi
  case "$line" in
    move_counter) random 101; c=$r; random 101; line="move counter $c $r" ;;
    close_counter) line="counter_close" ;;
  esac
  model_line "$line"
  echo "$line"
}
# Applies an action line to the model.
model_line() {
  model_words $1
  # A one-frame pass takes its frame with the device stopped again after it.
  if [ "$one_frame" = 1 ] && [ "$idle" = 1 ]; then live=([0]=0 [1]=0); fi
}
model_words() {
  case "$1" in
    connect) model_apply connect "$([ "$2" = left ] && echo 0 || echo 1)" "$3" ;;
    configure) model_apply configure "$([ "$2" = left ] && echo 0 || echo 1)" "$3" ;;
    record)
      local r
      for r in 0 1 2 3; do [ "${recordings[$r]}" = "$2" ] && model_apply record $r "$3"; done
      ;;
    *) model_apply "$@" ;;
  esac
}
make_list() {  # seed, count
  rng=$1
  model_reset
  local i s
  # The walk starts by connecting a channel: the memory is measured from there.
  random 4
  echo "connect left $r"
  model_line "connect left $r"
  for ((i = 2; i <= $2; i++)); do draw_action; done
}

list="$work/actions.txt"
if [ -n "$replay" ]; then
  sed -e 's/^ *\[ *[0-9]*\] *//' -e '/^#/d' -e '/^ *$/d' "$replay" >"$list"
  actions=$(wc -l <"$list")
  seed="(replay of $replay)"
else
  make_list "$seed" "$actions" >"$list"
fi
if [ -n "$list_only" ]; then
  awk '{ printf "[%4d] %s\n", NR, $0 }' "$list"
  exit 0
fi

# --- Failures ---------------------------------------------------------------------------
broken=0
step=0
# A broken invariant: explained with the program's logs and threads, and the
# walk so far printed so that it can be replayed.
declare -A seen_broken
broken() {  # what
  local kind
  broken=$((broken + 1))
  failures=$((failures + 1))
  if [ "$step" -le "$actions" ]; then
    echo "FAIL: after action $step ($(sed -n "${step}p" "$list")): $1"
  else
    echo "FAIL: at the end: $1"
  fi
  kind=$(echo "$1" | tr -d '0-9')
  if [ -n "${seen_broken[$kind]:-}" ]; then
    echo "--- (as after action ${seen_broken[$kind]})"
    return
  fi
  seen_broken[$kind]=$step
  explained=""  # each new kind of fault with the logs and threads of its moment
  explain "$1"
  if [ -z "$keep_going" ]; then
    print_walk
    echo "the walk stops here"
    exit 1
  fi
}
print_walk() {
  echo "--- seed $seed; the actions up to action $step (replay: --replay FILE with these lines):"
  head -n "$step" "$list" | awk '{ printf "[%4d] %s\n", NR, $0 }'
}

# --- Driving ----------------------------------------------------------------------------
counter_window=""
raise_main() { xdotool windowraise "$window" 2>/dev/null; }
# Every dialog the program shows, answered: those an action expects are
# answered by it; any other is a finding, answered so the walk goes on.
# Message boxes are read (tesseract) and named in the log.
known_message() {
  case "$1" in
    *"Could not set configuration"* | *"shown untracked"* | *"picture changed size"* | \
      *"Failure while toggling mode"* | *"Invalid image size"*) return 0 ;;
  esac
  return 1
}
message_text() {  # window id
  import -window "$1" "$work/message.png" 2>/dev/null &&
    convert "$work/message.png" -resize 200% -colorspace Gray "$work/message_big.png" &&
    tesseract "$work/message_big.png" - --psm 6 2>/dev/null | tr '\n' ' ' | tr -s ' '
}
messages=0
# Newest first: a message can open inside another's loop, and only the
# innermost takes input.
open_dialogs() {  # prints "id title" of each dialog shown
  local id tree hex name
  tree=$(xwininfo -root -tree 2>/dev/null)
  for id in $(xdotool search --onlyvisible --pid "$pid" --name '.+' 2>/dev/null | sort -rn); do
    [ "$id" = "$window" ] && continue
    [ "$id" = "$counter_window" ] && continue
    printf -v hex '0x%x' "$id"
    [[ $tree =~ (^|$'\n')\ *$hex\ \"([^\"]*)\" ]] || continue
    name=${BASH_REMATCH[2]}
    case "$name" in vistaro | Counter) continue ;; esac
    echo "$id $name"
  done
}
answer_dialogs() {
  local round id title text
  for round in 1 2 3 4 5 6 7 8; do
    read -r id title <<<"$(open_dialogs)"
    [ -n "${id:-}" ] || return 0
    case "$title" in
      "Error!" | "Vistaro")
        text=$(message_text "$id")
        messages=$((messages + 1))
        echo "       message \"$title\": $text"
        known_message "$text" || broken "an unexpected message: \"$title\": $text"
        focus "$id"
        xdotool key Return
        ;;
      *)
        broken "a dialog left open: \"$title\""
        focus "$id"
        xdotool key Escape
        ;;
    esac
    wait_until "$deadline" dialog_gone "$id" ||
      broken "the dialog \"$title\" cannot be closed ($(xdotool getwindowgeometry "$id" 2>&1 | tr -s '\n ' ' '); the main window is $window)"
    settle_and_pass configure
    id=""
  done
  broken "dialogs keep coming"
}
dialog_gone() { ! xdotool search --onlyvisible --pid "$pid" --name '.+' 2>/dev/null | grep -qx "$1"; }
# The program has handled the action; after one that can stop a recording
# (the picture's size changes), while its frame loop runs, it has also made
# a pass since, so that the message such a pass leaves for later is on the
# screen. A dialog open holds the loop: it is for answer_dialogs.
settle_and_pass() {  # [action]
  settle || return 1
  case "${1:-}" in connect | configure | one_frame | capture | menu_startstop | record) ;; *) return 0 ;; esac
  if [ "$idle" = 1 ] && [ -z "$(open_dialogs)" ]; then
    wait_for_passes 2 "$deadline" || return 1
    settle || return 1
  fi
}
expect_dialog() {  # title: the dialog the action opened
  wait_for_window "$1" 50 >/dev/null || broken "no \"$1\" dialog"
}
side_number() { [ "$1" = left ] && echo 0 || echo 1; }
connect_button() { if [ "$1" = left ]; then connect_left; else connect_right; fi; }
configure_button() { if [ "$1" = left ]; then configure_left; else configure_right; fi; }
record_toggle() {
  case "$1" in
    left_raw) left_raw_toggle ;;
    right_raw) right_raw_toggle ;;
    left_processed) left_processed_toggle ;;
    right_processed) right_processed_toggle ;;
  esac
}
record_index() {
  local r
  for r in 0 1 2 3; do [ "${recordings[$r]}" = "$1" ] && echo $r; done
}
# The recordings' files: each one's frames are those the frame log gave it
# between its start and its end (columns 5..8).
files=()         # index -> path
file_rec=()      # index -> recording
file_from=()     # index -> first pass that may hold its frames
file_to=()       # index -> last pass (0: to the end)
open_file=(-1 -1 -1 -1)  # recording -> its file while it runs
verified=0
recorded_frames=0
verify_file() {  # file index
  local f=${files[$1]} column=$((5 + file_rec[$1])) n p errors
  n=$(frames_in "$f")
  p=$(passes_recorded "$column" "${file_from[$1]}" "${file_to[$1]}")
  errors=$(ffmpeg -nostdin -v error -i "$f" -f null - 2>&1 | head -3 | paste -sd';')
  [ "$n" = N/A ] && n=0  # a recording that got no frame: ffprobe finds none to count
  case "$n" in '' | *[!0-9]*) n="" ;; esac
  # ffmpeg cannot set up a decoder for a stream without a packet: an empty
  # recording is sound when its header gives the picture's size and rate.
  if [ "$n" = 0 ] && [ -n "$(stream_of "$f")" ]; then errors=""; fi
  verified=$((verified + 1))
  recorded_frames=$((recorded_frames + ${n:-0}))
  echo "       $(basename "$f"): ${n:-?} frames, $p passes gave it one${errors:+; ffmpeg: $errors}"
  if [ -n "$n" ] && [ "$n" = "$p" ] && [ -z "$errors" ]; then
    rm -f "$f"  # the disk is not filled on long walks
  else
    broken "$(basename "$f") holds ${n:-no} frames for $p passes that recorded${errors:+, ffmpeg: $errors}"
  fi
}
# Ends a recording's file at the current pass and checks it.
close_file() {  # recording
  local k=${open_file[$1]}
  [ "$k" -ge 0 ] || return 0
  frame_log_follow
  file_to[$k]=$passes_seen
  open_file[$1]=-1
  verify_file "$k"
}

act_connect() {  # side, device or cancel
  raise_main
  connect_button "$1"
  expect_dialog "Capture Device Selection"
  choose_device "$2" || broken "the device list stays open"
}
act_configure() {  # side, 1..3 | cover | cancel
  local s dialog
  s=$(side_number "$1")
  raise_main
  configure_button "$1"
  settle
  if [ "${ctl[$s]}" = 1 ] && [ "${dev[$s]}" -ge 0 ] && [ "${dev[$s]}" -lt 3 ]; then
    dialog=$(wait_for_window "Video Format" 50) || {
      broken "no \"Video Format\" dialog"
      return
    }
    focus "$dialog"
    case "$2" in
      cancel) xdotool key Escape ;;
      cover) xdotool key End Return ;;
      *) xdotool key Home; [ "$2" -gt 1 ] && xdotool key --repeat $(($2 - 1)) Down; xdotool key Return ;;
    esac
    wait_window_gone "Video Format" || broken "the \"Video Format\" dialog stays open"
  fi
}
act_record() {  # recording, mjpeg | ffv1 | cancel_file | cancel_codec
  local r k path
  r=$(record_index "$1")
  raise_main
  local before
  frame_log_follow
  before=$passes_seen
  record_toggle "$1"
  settle
  # On a loaded machine the ping has been answered before the dialog showed
  # (a long walk broke here once, beside builds): where the model expects
  # the dialog, it is waited for.
  local shown=""
  if [ "${ctl[$(side_of "$r")]}" = 1 ] && [ "${open_file[$r]}" -lt 0 ]; then
    wait_for_window "File Save" 100 >/dev/null && shown=1
  else
    window_shown "File Save" 100 >/dev/null && shown=1
  fi
  if [ -n "$shown" ]; then
    # A start: the running file, if any, had stopped on its own.
    if [ "${open_file[$r]}" -ge 0 ]; then
      echo "       ($1 had stopped by itself)"
      close_file "$r"
    fi
    [ "${recording[$r]}" = 1 ] && echo "       (expected $1 to be running)"
    case "$2" in
      cancel_file)
        answer_file cancel || broken "the File Save dialog stays open"
        ;;
      *)
        path="$work/rec/${1}_$step.avi"
        answer_file "$path" || broken "the File Save dialog stays open"
        if [ "$2" = cancel_codec ]; then
          answer_codec cancel || broken "the Choose Compression dialog stays open"
        else
          answer_codec "$([ "$2" = mjpeg ] && echo 1 || echo 2)" ||
            broken "the Choose Compression dialog stays open"
          k=${#files[@]}
          files[$k]=$path file_rec[$k]=$r file_from[$k]=$((before + 1)) file_to[$k]=0
          open_file[$r]=$k
        fi
        ;;
    esac
  elif [ "${ctl[$(side_of "$r")]}" = 0 ]; then
    :  # an inactive toggle: a recording under it goes on
  elif [ "${open_file[$r]}" -ge 0 ]; then
    close_file "$r"
  else
    broken "the save toggle of $1 opened no File Save dialog"
  fi
}
act_menu() {  # item
  local x y
  case "$1" in
    menu_connect) x=68 y=29 ;;
    menu_configure) x=68 y=51 ;;
    menu_startstop) x=68 y=75 ;;
    menu_f1) x=130 y=29 ;;
    menu_f2) x=130 y=51 ;;
    menu_fr3) x=130 y=73 ;;
    menu_robust) x=130 y=96 ;;
    menu_about) x=181 y=29 ;;
  esac
  raise_main
  open_menu "$x" || {
    broken "the menu at $x did not open"
    return
  }
  click $((x + 40)) "$y"
  settle
  # An inactive item leaves the menu open.
  if menu_shown; then xdotool key Escape; fi
  wait_until "$deadline" menu_gone || broken "the menu stays open"
}
place_counter() {
  counter_window=$(wait_for_window Counter 100) || broken "no Counter window"
}
act_move() {  # main | counter, x and y as per cent of the room on the screen
  local id=$window X Y WIDTH HEIGHT WINDOW SCREEN
  [ "$1" = counter ] && id=$counter_window
  eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
  [ -n "${WIDTH:-}" ] || return 0
  move_window "$id" $(((1280 - WIDTH) * $2 / 100)) $(((1024 - HEIGHT) * $3 / 100))
}
# Until the window's widgets have been laid out for its new size: the X
# server and the ping answer before the layout has moved the middle row, and
# a click meant for it would land on a canvas. The row is seen on the screen
# by its background, sampled where it was when the walk began; a window on
# top of it (the counter moved there) hides it, so not seeing it only waits.
middle_row_settled() {
  local x
  main_window_place || return 1
  shot resized
  for x in 60 100 140; do
    [ "$(pixel_of resized "$x" "$MIDDLE")" = "$middle_background" ] || return 1
  done
}
act_resize() {  # main | counter, growth in x and y (pixels over the size it started with)
  if [ "$1" = main ]; then
    resize_window "$window" $((main_w0 + $2)) $((main_h0 + $3))
  else
    resize_window "$counter_window" $((counter_w0 + $2)) $((counter_h0 + $3))
  fi
  act_move "$1" 50 50  # kept on the screen
  if [ "$1" = main ]; then
    raise_main
    wait_until 5 middle_row_settled || echo "       (the middle row was not seen at y $MIDDLE)"
  fi
}

run_action() {  # line
  set -- $1
  case "$1" in
    connect) act_connect "$2" "$3" ;;
    configure) act_configure "$2" "$3" ;;
    capture) raise_main; capture_toggle ;;
    one_frame) raise_main; one_frame_toggle ;;
    counter_show)
      raise_main
      counter_button
      settle
      if [ "$counter_shown" = 0 ]; then
        place_counter
        [ -n "${counter_w0:-}" ] || {
          eval "$(xdotool getwindowgeometry --shell "$counter_window")"
          counter_w0=$WIDTH counter_h0=$HEIGHT
        }
      fi
      ;;
    counter_close)
      "$close_window" Counter >/dev/null 2>&1
      wait_window_gone Counter || broken "the counter window's close box leaves it open"
      ;;
    record) act_record "$2" "$3" ;;
    user_toggle) raise_main; user_toggle "$2" ;;
    valuator)
      raise_main
      drag_valuator "$2" "$3" || echo "       (valuator $2: handle not found on the screen)"
      ;;
    robust) raise_main; act_menu menu_robust ;;
    menu_*) act_menu "$1" ;;
    move) act_move "$2" "$3" "$4" ;;
    resize) act_resize "$2" "$3" "$4" ;;
    minimise)
      local id=$window
      [ "$2" = counter ] && id=$counter_window
      xdotool windowminimize "$id" 2>/dev/null  # asks the window manager, of which there is none
      timeout 10 xdotool windowunmap --sync "$id" || broken "the $2 window cannot be unmapped"
      ;;
    restore)
      local id=$window
      [ "$2" = counter ] && id=$counter_window
      timeout 10 xdotool windowmap --sync "$id" || broken "the $2 window cannot be mapped again"
      ;;
    wait)  # the user looks on
      local seconds
      printf -v seconds '%d.%03d' $(($2 / 1000)) $(($2 % 1000))
      nap "$seconds"
      ;;
  esac
  model_line "$*"
}

# --- Invariants -------------------------------------------------------------------------
declare -A base_threads base_fds recent_threads recent_fds high_threads high_fds visits
cpu_t=() cpu_ticks_at=() cpu_running=()
ticks_per_second=$(getconf CLK_TCK)
cores=$(nproc)
set_state_key() {
  state_key="L${dev[0]}R${dev[1]}r${recording[0]}${recording[1]}${recording[2]}${recording[3]}"
  state_key+="c${counter_shown}o${one_frame}i${idle}"
}
# A count (threads, descriptors) against the same state's earlier visits:
# the least of its first three visits is its steady count. A count that only
# grows reaches new highs again and again and does not come back: three new
# highs, with the least of the last five visits more than 2 over the steady
# count, break the invariant (a single step up, such as a toolkit's cache
# made the first time a dialog opens, does not).
steady() {  # name, count, base array, recent array, highs array
  local key=$state_key name=$1 count=$2 least c
  declare -n bases=$3 recents=$4 highs=$5
  local -a last=(${recents[$key]:-} "$count")
  [ ${#last[@]} -gt 5 ] && last=("${last[@]: -5}")
  recents[$key]="${last[*]}"
  if [ "${visits[$key]}" -le 3 ]; then
    if [ -z "${bases[$key]:-}" ] || [ "$count" -lt "${bases[$key]}" ]; then bases[$key]=$count; fi
    highs[$key]="${bases[$key]} 0"  # the highest so far, and how often it rose
    return 0
  fi
  local -a high=(${highs[$key]})
  [ "$count" -gt "${high[0]}" ] && high=("$count" $((high[1] + 1)))
  highs[$key]="${high[*]}"
  least=${last[0]}
  for c in "${last[@]}"; do [ "$c" -lt "$least" ] && least=$c; done
  if [ "${high[1]}" -ge 3 ] && [ ${#last[@]} -ge 5 ] && [ "$least" -gt $((bases[$key] + 2)) ]; then
    broken "$name only grow in state $key: first ${bases[$key]}, highs ${high[1]} times, the last five visits ${last[*]}"
    bases[$key]=$least
    highs[$key]="$least 0"
  fi
}
check_invariants() {
  local now_us rss threads fds ticks
  kill -0 "$pid" 2>/dev/null || {
    broken "the program has ended"
    return
  }
  xdotool getwindowname "$window" >/dev/null 2>&1 || broken "the X server does not know the main window"
  if [ "$idle" = 1 ]; then
    wait_for_passes 1 "$answer_seconds" ||
      broken "the frame log did not advance within $answer_seconds s while capture runs"
  fi
  # A loop that has nothing to wait for spins: a pass every few microseconds.
  frame_log_follow
  local more=$((passes_seen - action_passes)) dt=$((${EPOCHREALTIME/./} - action_began))
  [ $((more * 1000000 / (dt > 0 ? dt : 1))) -le 500 ] ||
    broken "the frame loop spins: $more passes in $((dt / 1000)) ms"
  # Read here, not in subshells: this runs after every action.
  local key value rest line fd_list
  rss="" threads=""
  while read -r key value rest; do
    case "$key" in VmRSS:) rss=$value ;; Threads:) threads=$value ;; esac
  done <"/proc/$pid/status"
  fd_list=("/proc/$pid/fd/"*)
  fds=${#fd_list[@]}
  # Qt's global thread pool (file dialogs use it) keeps up to one thread per
  # core for 30 s after its last task: a cache with an expiry, whose count
  # depends on how recently a dialog ran, not on the state. It is held to
  # its own bound and left out of the steady count.
  local task comm pooled=0
  for task in "/proc/$pid/task/"*/comm; do
    { read -r comm <"$task"; } 2>/dev/null && [ "$comm" = "Thread (pooled)" ] && pooled=$((pooled + 1))
  done
  [ "$pooled" -le "$cores" ] || broken "$pooled threads in Qt's thread pool, more than the $cores cores"
  read -r line <"/proc/$pid/stat"
  set -- ${line##*) }
  ticks=$((${12} + ${13}))
  [ -n "$rss" ] && [ -n "$threads" ] || return  # not read this time
  threads=$((threads - pooled))
  if [ -n "${rss0:-}" ] && [ "$rss" -gt $((rss0 + rss_margin_kb)) ]; then
    broken "resident memory $((rss / 1024)) MB, over $((rss0 / 1024)) MB at the start + $rss_margin_mb MB"
    rss0=$rss  # going on: told again after another margin
  fi
  # Encoders come and go with the recordings (tens of MB each): the halves
  # are compared on the states without one.
  local running=$((recording[0] + recording[1] + recording[2] + recording[3]))
  if [ "$running" = 0 ] && [ "$step" -le "$middle_step" ]; then
    [ "$rss" -gt "$rss_high_first" ] && rss_high_first=$rss
  elif [ "$running" = 0 ]; then
    [ "$rss" -gt "$rss_high_second" ] && rss_high_second=$rss
  fi
  # CPU over the last 10 s.
  now_us=${EPOCHREALTIME/./}
  # Each recording and each demo camera rendering 640 x 480 adds work.
  local heavy=$running s
  for s in 0 1; do [ "${live[$s]}" = 1 ] && [ "${size[$s]}" = 2 ] && heavy=$((heavy + 1)); done
  cpu_t+=("$now_us") cpu_ticks_at+=("$ticks") cpu_running+=("$heavy")
  local i=0 n=${#cpu_t[@]}
  while [ $((i + 1)) -lt "$n" ] && [ $((now_us - cpu_t[i + 1])) -ge 10000000 ]; do i=$((i + 1)); done
  cpu_t=("${cpu_t[@]:$i}") cpu_ticks_at=("${cpu_ticks_at[@]:$i}") cpu_running=("${cpu_running[@]:$i}")
  if [ $((now_us - cpu_t[0])) -ge 10000000 ]; then
    local most=0 r
    for r in "${cpu_running[@]}"; do [ "$r" -gt "$most" ] && most=$r; done
    cpu_share=$(awk -v t="$((ticks - cpu_ticks_at[0]))" -v hz="$ticks_per_second" -v us="$((now_us - cpu_t[0]))" \
      'BEGIN { printf "%.2f", t / hz / (us / 1e6) }')
    cpu_limit=$(awk -v c="$cpu_cores" -v n="$most" 'BEGIN { printf "%.2f", c * (1 + 0.25 * n) }')
    awk -v c="$cpu_share" -v m="$cpu_limit" 'BEGIN { exit !(c < m) }' ||
      broken "the program used $cpu_share cores over the last $(((now_us - cpu_t[0]) / 1000000)) s (limit $cpu_limit with up to $most recordings and 640 x 480 cameras)"
  fi
  set_state_key
  visits[$state_key]=$((${visits[$state_key]:-0} + 1))
  steady threads "$threads" base_threads recent_threads high_threads
  steady descriptors "$fds" base_fds recent_fds high_fds
  [ "$threads" -le 64 ] || broken "$threads threads"
  [ "$fds" -le 128 ] || broken "$fds descriptors"
  last_figures="rss $((rss / 1024)) MB, threads $threads, fds $fds, cpu ${cpu_share:--}"
}
figures_now() { echo "RSS $(($(rss_kb) / 1024)) MB, threads $(threads_now), descriptors $(descriptors_now)"; }

# --- The walk ---------------------------------------------------------------------------
mkdir -p "$work/rec"
ffmpeg -nostdin -v error -f lavfi -i testsrc=s=320x240:r=15:d=2 -c:v ffv1 "$work/clip.avi"
echo "monkey: seed $seed, $actions actions (list: $list)"
began=${EPOCHREALTIME/./}
model_reset
cd "$build"
start "$build" --demo --demo-stereo --video "$work/clip.avi"
[ -n "$window" ] || exit 1
main_w0=$WW main_h0=$WH
middle_background=$(pixel_of layout 100 "$MIDDLE")
middle_step=$(((actions + 1) / 2))
rss_high_first=0 rss_high_second=0
while IFS= read -r line <&3; do
  step=$((step + 1))
  printf '[%4d] %s\n' "$step" "$line"
  frame_log_follow
  action_passes=$passes_seen action_began=${EPOCHREALTIME/./}
  case " ${VISTARO_MONKEY_SHOTS:-} " in *" $step "*) main_window_place; shot "before_$step"; echo "       shot before_$step: window $WX,$WY $WW x $WH, middle row at $MIDDLE" ;; esac
  run_action "$line"
  t1=${EPOCHREALTIME/./}
  settle_and_pass "${line%% *}" || broken "the program does not answer, or its frame loop stands still, after the action"
  t2=${EPOCHREALTIME/./}
  answer_dialogs
  t3=${EPOCHREALTIME/./}
  [ "$step" = 1 ] && {
    wait_for_passes 30
    rss0=$(rss_kb)
    figures_start=$(figures_now)
  }
  check_invariants
  t4=${EPOCHREALTIME/./}
  [ -n "${VISTARO_MONKEY_TRACE:-}" ] && echo "       passes $action_passes..$passes_seen, model $state_key ctl ${ctl[*]} live ${live[*]} size ${size[*]}"
  [ -n "${VISTARO_MONKEY_TIMES:-}" ] && echo "       ms: action $(((t1 - action_began) / 1000)) settle $(((t2 - t1) / 1000)) dialogs $(((t3 - t2) / 1000)) invariants $(((t4 - t3) / 1000))"
  [ "$step" = "$middle_step" ] && figures_middle=$(figures_now)
  [ $((step % 25)) = 0 ] && echo "       $last_figures, $(passes) passes"
done 3<"$list"
figures_end=$(figures_now)
if [ "$actions" -ge 1000 ] && [ "$rss_high_second" -gt $((rss_high_first + 32768)) ]; then
  broken "resident memory still rises: highest $((rss_high_first / 1024)) MB in the first half, $((rss_high_second / 1024)) MB in the second"
fi

# --- The end ----------------------------------------------------------------------------
step=$((step + 1))
echo "[end ] File > Exit"
[ "$main_min" = 1 ] && timeout 10 xdotool windowmap --sync "$window"
answer_dialogs
raise_main
exit_from_menu || broken "File > Exit could not be chosen"
finish "File > Exit after the walk"
for r in 0 1 2 3; do
  [ "${open_file[$r]}" -ge 0 ] && verify_file "${open_file[$r]}"
done
ended=${EPOCHREALTIME/./}
echo "seed $seed, $actions actions, $(((ended - began) / 1000000)) s, $(passes) frame loop passes"
echo "$verified recordings checked ($recorded_frames frames), $messages message boxes answered"
echo "start (after the first connection): ${figures_start:-}"
echo "middle (after action $middle_step): ${figures_middle:-}"
echo "end (before File > Exit): $figures_end"
echo "highest resident memory with no recording running: $((rss_high_first / 1024)) MB in the first half, $((rss_high_second / 1024)) MB in the second"
[ "$failures" -gt 0 ] && [ -n "$keep_going" ] && print_walk
echo "$failures failed"
[ "$failures" -eq 0 ]
