# shellcheck shell=bash
# Driving the real program in an X server as a user would (sourced by the GUI
# test scripts, bench/demo_cost.sh, bench/soak.sh and tests/vistaro_monkey.sh).
#
# Set before sourcing: $vistaro (the program); as needed $layout_check (the
# build's tests/screen_layout_check) and $close_window (tests/x_close_window:
# the close box, and the question "have you handled everything I sent?").
#
# Every wait is on something the program does (a window mapped or gone, an
# answer to a ping, a frame log line, a file, the screen showing what is
# expected), with a deadline generous enough for a loaded machine: it costs
# nothing when things go well. A failed check prints the ends of the
# program's frame log and output, and its threads' backtraces while it runs;
# the scratch folder is then kept.

# --- Scratch folder, checks, and what a failure shows -------------------------------
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
pid=""        # the program under test, while it runs
run=0         # programs started so far
explained=""  # the run whose failure was already explained
deadline=${VISTARO_DEADLINE_SECONDS:-30}  # for anything the program should do soon

# The program's threads as gdb sees them (only "Thread" and frame lines).
program_backtraces() {
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  echo "--- the program's threads (pid $pid):"
  timeout 180 gdb -batch -p "$pid" -ex 'set pagination off' -ex 'thread apply all bt' 2>&1 |
    grep -E '^(Thread |#)' | cut -c1-300
}
# The ends of the program's logs and, while it runs, its backtraces.
explain() {  # what went wrong
  local f
  echo "--- $1"
  if [ "$explained" = "$run" ]; then
    echo "--- (the program's logs and threads are shown above)"
    return 0
  fi
  for f in passes.log out err; do
    if [ -s "$work/$f" ]; then
      echo "--- last lines of $f:"
      tail -n 12 "$work/$f"
    fi
  done
  # A sanitizer's report: its head says what and where.
  local report
  report=$(grep -n -m1 -E '^==[0-9]+==ERROR|WARNING: ThreadSanitizer|runtime error:' "$work/err" 2>/dev/null)
  if [ -n "$report" ]; then
    echo "--- the sanitizer's report (standard error from line ${report%%:*}):"
    tail -n "+${report%%:*}" "$work/err" | head -n 40 | cut -c1-300
  fi
  program_backtraces
  explained="$run"
}
check() {  # description, condition
  if eval "$2"; then
    echo "ok: $1"
  else
    echo "FAIL: $1"
    failures=$((failures + 1))
    explain "after: $1"
  fi
}
# At the end: a program still running is a fault of the script or of the
# program; it is explained before it is stopped. The scratch folder stays
# when something failed.
leave() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    explain "the program still runs at the end: stopping it"
    kill "$pid" 2>/dev/null
  fi
  if [ "$failures" -gt 0 ] || [ -n "${VISTARO_KEEP_WORK:-}" ]; then
    echo "scratch folder kept: $work"
  else
    rm -rf "$work"
  fi
}
trap leave EXIT

# --- Waiting ------------------------------------------------------------------------
# A pause without a process of its own: a read that times out on a pipe no
# one writes to. (A named pipe, not a process substitution: bash 5.2 keeps
# the substitution's long-gone process on its books, and once process ids
# wrap a foreground child given the same id was waited for forever.)
mkfifo "$work/nap"
exec {nap_fd}<>"$work/nap"
nap() { read -r -t "$1" -u "$nap_fd" _ || :; }
# Runs the command every 50 ms until it succeeds (0) or the seconds are over (1).
wait_until() {  # seconds, command...
  local whole=${1%%.*} part=000
  [[ $1 == *.* ]] && part="${1#*.}000"
  local end=$((${EPOCHREALTIME/./} + (${whole:-0} * 1000 + 10#${part:0:3}) * 1000))
  shift
  while :; do
    "$@" && return 0
    [ "${EPOCHREALTIME/./}" -lt "$end" ] || return 1
    nap 0.05
  done
}
# Prints the id of the first shown window with exactly this title and at
# least this width.
window_shown() {  # title, minimum width
  local id X Y WIDTH HEIGHT WINDOW SCREEN
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
    if [ "${WIDTH:-0}" -ge "$2" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
no_window() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Prints the window id, or nothing if none appeared.
wait_for_window() {  # title, minimum width[, seconds]
  local id
  id=$(wait_until "${3:-$deadline}" window_shown "$1" "$2") && {
    echo "$id" | head -1
    return 0
  }
  # A program that ended before its window appeared: say why.
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && [ -f "$work/err" ]; then
    echo "no '$1' window: the program has ended; its standard error ends with:" >&2
    tail -20 "$work/err" >&2
  fi
  return 1
}
wait_window_gone() {  # title[, seconds]
  wait_until "${2:-$deadline}" no_window "$1"
}
# The program has handled every click and key sent before: it answered the
# window manager's question (asked twice, see tests/x_close_window.cpp).
settle() {  # [seconds]
  "$close_window" --ping Vistaro "${1:-$deadline}"
}
program_ended() { ! kill -0 "$pid" 2>/dev/null; }

# --- The program --------------------------------------------------------------------
# Starts the program in a folder with its frame log in $work/passes.log, its
# output in $work/out and $work/err. $before_launch: a command run first in
# the program's shell (a limit: "ulimit -f 3000"). VISTARO_LD_PRELOAD:
# libraries kept loaded in the program alone (the leak check, see
# tests/CMakeLists.txt).
launch() {  # folder, program arguments...
  local folder="$1"
  shift
  (
    cd "$folder" && eval "${before_launch:-:}" &&
      LD_PRELOAD="${VISTARO_LD_PRELOAD:-}" exec "$vistaro" --frame-log "$work/passes.log" "$@"
  ) >"$work/out" 2>"$work/err" &
  pid=$!
  run=$((run + 1))
}
# The main window's place ($window, WX, WY, WW, WH) from the X server, and
# its rows: the middle row moves down by half of what the window has grown
# since its layout was measured (both canvas rows share the height).
main_window_place() {
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)"
  [ -n "${WIDTH:-}" ] || return 1
  WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT CENTRE=$((WIDTH / 2))
  [ -n "${MIDDLE0:-}" ] && MIDDLE=$((MIDDLE0 + (WH - WH0) / 2))
  return 0
}
# Until the window is drawn: its four black canvases found on a screenshot
# (slow under the sanitizers). Sets UX, UY (the upper-left canvas in the
# window), LY (the lower row) and MIDDLE (the row between them); the
# checker's report is in $work/layout.
layout_found() {
  main_window_place || return 1
  shot layout
  "$layout_check" "$work/layout.ppm" "$WX" "$WY" "$WW" "$WH" >"$work/layout" 2>&1
}
measure_layout() {
  wait_until "$deadline" layout_found || return 1
  UX=$(sed -n '1s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\2/p' "$work/layout")
  UY=$(sed -n '1s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")
  LY=$(sed -n '2s/^canvas rows \([0-9]*\)\.\.[0-9]* at x \([0-9]*\)$/\1/p' "$work/layout")
  MIDDLE=$(((UY + 240 + LY) / 2))
  MIDDLE0=$MIDDLE WH0=$WH
}
main_window() {
  window=$(wait_for_window "Vistaro" 600 "$deadline")
  check "the main window appears" "[ -n '$window' ]"
  measure_layout
  check "the window's layout holds" "[ $? -eq 0 ]"
}
start() {  # folder, program arguments...
  launch "$@"
  main_window
}
# Expects the program to end with status 0 within VISTARO_EXIT_SECONDS
# (default 30; ThreadSanitizer builds take longer to tear down); one that
# does not is explained, then stopped.
finish() {  # what ended it
  local status
  if ! wait_until "${VISTARO_EXIT_SECONDS:-30}" program_ended; then
    explain "$1 did not end the program within ${VISTARO_EXIT_SECONDS:-30} s"
    kill "$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  check "$1 ends the program with status 0" "[ $status -eq 0 ]"
  pid=""
}

# Moves or resizes a window as a window manager would, once the X server has
# done it and the program has heard of it. (Waiting for a change that is no
# change would wait for ever: such a request is left out.)
move_window() {  # window id, x, y
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
  [ "${X:-}" = "$2" ] && [ "${Y:-}" = "$3" ] && return 0
  timeout 10 xdotool windowmove --sync "$1" "$2" "$3" && settle
}
resize_window() {  # window id, width, height
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
  [ "${WIDTH:-}" = "$2" ] && [ "${HEIGHT:-}" = "$3" ] && return 0
  timeout 10 xdotool windowsize --sync "$1" "$2" "$3" && settle
}

# --- Clicking -----------------------------------------------------------------------
# Positions are in the main window, which may have moved: its place is asked
# for again before each click.
click() {  # x y
  main_window_place
  xdotool mousemove $((WX + $1)) $((WY + $2)) click 1
}
# Toolbar places: the left channel's connect, configure and save toggle, the
# capture group (one-frame, capture, counter) in the middle, the right
# channel's group at the right; the processed save toggles at both ends of the
# middle row, the three user toggles and the two valuators in its middle.
connect_left() { click 19 35; }
configure_left() { click 54 35; }
left_raw_toggle() { click 87 35; }
connect_right() { main_window_place && click $((WW - 86)) 35; }
configure_right() { main_window_place && click $((WW - 52)) 35; }
right_raw_toggle() { main_window_place && click $((WW - 18)) 35; }
left_processed_toggle() { click 17 "$MIDDLE"; }
right_processed_toggle() { main_window_place && click $((WW - 18)) "$MIDDLE"; }
one_frame_toggle() { main_window_place && click $((CENTRE - 33)) 35; }
capture_toggle() { main_window_place && click $((CENTRE - 2)) 35; }
counter_button() { main_window_place && click $((CENTRE + 31)) 35; }
# User toggle 1 (tracking), 2 (grid circles) or 3 (line overlay).
user_toggle() { main_window_place && click $((CENTRE - 146 + 31 * $1)) "$MIDDLE"; }
# The valuators right of the user toggles: where each one's handle centre
# runs, from its minimum to its maximum (x in the main window).
valuator_range() {  # 1 or 2; prints "from to"
  case "$1" in
    1) echo $((CENTRE - 31)) $((CENTRE + 41)) ;;
    2) echo $((CENTRE + 54)) $((CENTRE + 125)) ;;
  esac
}
# The handles' centres on a new shot (x in the main window, left one
# first): the white squares on the valuators' row, just above its middle.
valuator_handles() {
  main_window_place || return 1
  shot valuators
  convert "$work/valuators.ppm" -crop 175x1+$((WX + CENTRE - 36))+$((WY + MIDDLE - 5)) +repage \
    -colorspace Gray -threshold 96% txt:- |
    awk -v x0=$((CENTRE - 36)) 'NR > 1 {
        split($1, p, ","); white = ($3 ~ /^#FFFFFF/ || $3 == "white" || $0 ~ /\(255/)
        if (white && start < 0) start = p[1]
        if (!white && start >= 0) { if (p[1] - start >= 6 && p[1] - start <= 16) printf "%d ", x0 + (start + p[1] - 1) / 2; start = -1 }
      }
      BEGIN { start = -1 }'
}
# Drags a valuator's handle to a place on its range (0..100 per cent).
drag_valuator() {  # 1 or 2, per cent
  local handles from to x target
  handles=($(valuator_handles)) || return 1
  [ "${#handles[@]}" -eq 2 ] || return 1
  x=${handles[$(($1 - 1))]}
  read -r from to <<<"$(valuator_range "$1")"
  target=$((from + (to - from) * $2 / 100))
  xdotool mousemove $((WX + x)) $((WY + MIDDLE)) mousedown 1 \
    mousemove $((WX + (x + target) / 2)) $((WY + MIDDLE)) \
    mousemove $((WX + target)) $((WY + MIDDLE)) mouseup 1
}

# A drop-down menu of the program is on the screen: a window of its own just
# below the menu bar. (Its window type cannot tell: Qt names only the first
# drop-down it makes one.)
menu_shown() {
  main_window_place || return 1
  xdotool search --onlyvisible --pid "$pid" '.*' getwindowgeometry %@ 2>/dev/null |
    awk -v x="$WX" -v y=$((WY + 19)) '
      /Position:/ { split($2, p, ","); if (p[2] == y && p[1] >= x && p[1] < x + 300) found = 1 }
      END { exit !found }'
}
menu_gone() { ! menu_shown; }
# Opens a menu of the menu bar (File at 20, Capture at 70, Process at 130,
# Help at 185) and waits until it is drawn.
open_menu() {  # x
  click "$1" 10
  wait_until "$deadline" menu_shown && settle
}
# Chooses an item of a menu bar menu: the menu opened, the item clicked, the
# menu gone.
menu_item() {  # menu x, item x, item y
  open_menu "$1" || {
    echo "the menu at $1 did not open"
    return 1
  }
  click "$2" "$3"
  wait_until "$deadline" menu_gone && settle
}
# File > Exit (the program's end is for the caller to wait for).
exit_from_menu() {
  open_menu 20 || {
    echo "the File menu did not open"
    return 1
  }
  click 40 38
}

# --- Dialogs ------------------------------------------------------------------------
# Gives the dialog the keyboard (the X server's focus, waited for).
focus() {  # window id
  timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null
}
# Waits for a dialog and gives it the keyboard; its id in $dialog.
take_dialog() {  # title, minimum width
  dialog=$(wait_for_window "$1" "$2") || {
    echo "no $1 dialog"
    return 1
  }
  focus "$dialog"
}
# The list dialog that connecting shows with more than one device: the
# device by its place in the list, or "cancel".
choose_device() {  # downs or cancel
  local dialog
  take_dialog "Capture Device Selection" 50 || return 1
  if [ "$1" = cancel ]; then
    xdotool key Escape
  else
    [ "$1" -gt 0 ] && xdotool key --repeat "$1" Down
    xdotool key Return
  fi
  wait_window_gone "Capture Device Selection"
}
# A message box ("Error!", "Vistaro", ...) confirmed.
answer_message() {  # title
  local box
  box=$(wait_for_window "$1" 50) || return 1
  focus "$box"
  xdotool key Return
  wait_window_gone "$1"
}
# "File Save": the name typed over the proposed one, or Escape.
answer_file() {  # path or "cancel"
  local dialog
  take_dialog "File Save" 100 || return 1
  if [ "$1" = cancel ]; then
    xdotool key Escape
    wait_window_gone "File Save"
    return
  fi
  xdotool key ctrl+a
  xdotool type --delay 2 "$1"
  # Confirmed until the dialog goes: the name field's completion list can
  # take the first Return. Each Return goes to the dialog while it is there.
  local attempt
  for attempt in 1 2 3 4 5; do
    xdotool key Return
    wait_window_gone "File Save" $((deadline / 5)) && return 0
    focus "$dialog" || break
  done
  echo "the File Save dialog stays open"
  return 1
}
# "Choose Compression": the codec by its place in the list (Uncompressed
# RGB, Motion JPEG, FFV1, ...), then OK; or Cancel.
answer_codec() {  # downs or "cancel"
  local dialog
  take_dialog "Choose Compression" 100 || return 1
  if [ "$1" = cancel ]; then
    xdotool key Tab Tab Tab Tab space  # list, rate, key frames, OK, Cancel
  else
    [ "$1" -gt 0 ] && xdotool key --repeat "$1" Down
    xdotool key Tab Tab Tab space
  fi
  wait_window_gone "Choose Compression" || {
    echo "the Choose Compression dialog stays open"
    return 1
  }
}
# Starts a recording from its toggle: the file, the codec, and the recording
# running (the file written).
record() {  # toggle function, path, codec downs
  "$1"
  answer_file "$2" || return 1
  answer_codec "$3" || return 1
  settle
}

# --- The screen ---------------------------------------------------------------------
shot() { import -window root -depth 8 "$work/$1.ppm"; }
# The colour (#RRGGBB) at a position of the main window in a shot.
pixel_of() {  # shot, x, y
  convert "$work/$1.ppm" -crop 1x1+$((WX + $2))+$((WY + $3)) +repage -depth 8 txt:- |
    grep -o '#[0-9A-F]\{6\}' | head -1
}
same_picture() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1)" = "0" ]; }

# --- The frame log and recordings ---------------------------------------------------
# Frame loop passes so far.
passes() { echo $(($(wc -l <"$work/passes.log") - 2)); }
# The frame log followed as it grows: $passes_seen passes so far. Counted on
# a descriptor kept open (wc reads on from where it stopped last time, so a
# long log is not read again at every look, and a loop that spins cannot
# outrun the count). Opened anew for each program, once it has started its
# log (before its window).
log_run=""
frame_log_follow() {
  local more
  if [ "$log_run" != "$run" ]; then
    [ -n "$log_run" ] && exec {log_fd}<&-
    exec {log_fd}<"$work/passes.log" || return 1
    log_run=$run passes_seen=-2  # the two heading lines
  fi
  more=$(wc -l <&"$log_fd") || return 1
  passes_seen=$((passes_seen + more))
} 2>/dev/null
# The last pass brought a new frame on the left (log column 3) or the right (4).
new_frame_in() { tail -1 "$work/passes.log" | awk -v c="$1" '$c == "1" { f = 1 } END { exit !f }'; }
wait_for_frames() {  # column
  wait_until "$deadline" new_frame_in "$1" || {
    echo "no frames in column $1 of the frame log"
    return 1
  }
}
# Waits until the frame loop has made this many more passes.
passes_beyond() { frame_log_follow && [ "$passes_seen" -ge "$1" ]; }
wait_for_passes() {  # count[, seconds]
  frame_log_follow || return 1
  wait_until "${2:-$deadline}" passes_beyond $((passes_seen + $1))
}
# Frame loop passes that gave a recording a frame (log column 5..8),
# optionally only those from line `from` to line `to` of the passes.
passes_recorded() {  # column[, from, to]
  awk -v c="$1" -v a="${2:-1}" -v b="${3:-0}" \
    '!/^#/ { n++; if (n >= a && (b == 0 || n <= b) && $c == 1) k++ } END { print k + 0 }' \
    "$work/passes.log"
}
frames_in() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1" 2>/dev/null
}
stream_of() {
  ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate \
    -of csv=p=0 "$1" 2>/dev/null
}
decodes_cleanly() { [ -z "$(ffmpeg -nostdin -v error -i "$1" -f null - 2>&1)" ]; }
within_one() { [ -n "$1" ] && [ -n "$2" ] && [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]; }
now() { date +%s.%N; }
# The demo camera's frame due at time T (default: now), 30 a second since
# $connected (the moment its side was connected).
demo_frame_at() { awk -v t="${1:-$(now)}" -v c="${connected:-0}" 'BEGIN { printf "%d", (t - c) * 30 }'; }
# A screenshot, and the demo frame due at that moment in $due and $work/NAME.due.
shot_due() {  # name
  due=$(demo_frame_at)
  echo "$due" >"$work/$1.due"
  shot "$1"
}

# --- What the program holds ---------------------------------------------------------
# (read without processes of their own: they are sampled after every step of
# long runs)
status_field() {  # name in /proc/PID/status
  local key value rest
  while read -r key value rest; do
    [ "$key" = "$1:" ] && { echo "$value"; return 0; }
  done <"/proc/$pid/status"
  return 1
} 2>/dev/null
rss_kb() { status_field VmRSS; }
threads_now() { status_field Threads; }
descriptors_now() {
  local fds=("/proc/$pid/fd/"*)
  [ -e "${fds[0]}" ] && echo "${#fds[@]}"
}
# CPU time (user + system, clock ticks) of the whole program.
cpu_ticks() {
  local line
  read -r line <"/proc/$pid/stat" || return 1
  set -- ${line##*) }
  echo $((${12} + ${13}))
} 2>/dev/null
