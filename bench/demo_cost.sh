#!/usr/bin/env bash
# What the running program costs: `vistaro --demo` with the left channel
# connected, tracking and both overlays on, for FRAMES frames (default
# 10000, 30 per second). Every 30 s it prints the CPU used since the last
# line (per cent of one core: the program's own threads, and the demo
# camera's rendering thread, which a real camera does not need), the
# resident memory, and the frame rate off the status line.
#
#   bash bench/demo_cost.sh [--record] [BUILD_DIR] [FRAMES]
#
# --record: the counter window is shown too and the left raw and processed
# pictures are recorded (Motion JPEG, the codec dialog's default data rate);
# the counter thread's share is printed apart (it is part of the program's),
# and the recordings' sizes, with their megabytes per minute at the end.
#
# Runs under xvfb-run when no display is set. Needs the build's tests
# (screen_layout_check) and tesseract (tools/setup.sh installs it).
set -euo pipefail
record=""
if [ "${1:-}" = "--record" ]; then
  record="--record"
  shift
fi
build=$(cd "${1:-build}" && pwd)
frames="${2:-10000}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" $record "$build" "$frames"
fi
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"

cd "$build"
./vistaro --demo >"$work/out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Vistaro$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -depth 8 "$work/shot.ppm"
tests/screen_layout_check "$work/shot.ppm" "$X" "$Y" "$WIDTH" "$HEIGHT" >"$work/layout"
upper_end=$(sed -n '1s/^canvas rows [0-9]*\.\.\([0-9]*\) .*/\1/p' "$work/layout")
lower_top=$(sed -n '2s/^canvas rows \([0-9]*\)\.\..*/\1/p' "$work/layout")
middle=$(((upper_end + lower_top) / 2))
# Connect the left channel, then tracking, grid and lines.
xdotool mousemove $((X + 19)) $((Y + 35)) click 1
sleep 0.5
for dx in -115 -84 -53; do
  xdotool mousemove $((X + WIDTH / 2 + dx)) $((Y + middle)) click 1
  sleep 0.1
done
if [ -n "$record" ]; then
  wait_window() {  # title; prints the window id
    for _ in $(seq 100); do
      xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 | grep . && return 0
      sleep 0.1
    done
    return 1
  }
  # The counter, above the main window (moved down to make room).
  xdotool mousemove $((X + WIDTH / 2 + 31)) $((Y + 35)) click 1
  counter=$(wait_window Counter)
  xdotool windowmove "$window" 300 300
  xdotool windowmove "$counter" 20 20
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The left raw and processed recordings: file name typed, Motion JPEG
  # (second in the codec list), OK.
  for place in "87 35" "17 $middle"; do
    set -- $place
    xdotool mousemove $((X + $1)) $((Y + $2)) click 1
    dialog=$(wait_window "File Save")
    xdotool windowfocus "$dialog"
    sleep 0.2
    xdotool key ctrl+a
    xdotool type --delay 2 "$work/recording_$1.avi"
    xdotool key Return
    dialog=$(wait_window "Choose Compression")
    xdotool windowfocus "$dialog"
    sleep 0.2
    xdotool key Down Tab Tab Tab space
    sleep 0.5
  done
  recordings=("$work/recording_87.avi" "$work/recording_17.avi")
  recorded_from=$(date +%s.%N)
  [ -s "${recordings[0]}" ] && [ -s "${recordings[1]}" ] || { echo "the recordings did not start" >&2; exit 1; }
fi
sleep 5

ticks=$(getconf CLK_TCK)
# utime + stime of the program's threads: "own counter camera" (the counter
# thread's are also among the own; the demo camera's are not).
thread_ticks() {
  local own=0 counter=0 camera=0
  for stat in /proc/$pid/task/*/stat; do
    local line
    line=$(cat "$stat" 2>/dev/null) || continue
    local name=${line#*(}
    name=${name%)*}
    set -- ${line##*) }
    if [ "$name" = "demo camera" ]; then
      camera=$((camera + ${12} + ${13}))
    else
      own=$((own + ${12} + ${13}))
      [ "$name" = "counter" ] && counter=$((counter + ${12} + ${13}))
    fi
  done
  echo "$own $counter $camera"
}
recorded_mb() {
  if [ -n "$record" ]; then
    du -bc "${recordings[@]}" | awk 'END { printf "%.1f", $1 / 1e6 }'
  else
    echo -
  fi
}
rss_mb() { awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' /proc/$pid/status; }
fps_now() {
  import -window root -depth 8 "$work/shot.ppm"
  convert "$work/shot.ppm" -crop 440x24+$((X + 6))+$((Y + lower_top + 244)) +repage \
    -resize 300% -colorspace Gray "$work/status.png"
  tesseract "$work/status.png" - --psm 7 2>/dev/null | sed -n 's/.*fps: *\([0-9.]*\).*/\1/p'
}

read -r own0 counter0 camera0 < <(thread_ticks)
t0=$(date +%s.%N)
rss0=$(rss_mb)
counted=0
printf "%8s %8s %10s %10s %10s %8s %6s %12s\n" seconds frames program% counter% camera% rss_MB fps recorded_MB
printf "%8s %8s %10s %10s %10s %8s %6s %12s\n" 0 0 - - - "$rss0" - "$(recorded_mb)"
rss_max=$rss0
while [ "$counted" -lt "$frames" ]; do
  read -r own1 counter1 camera1 < <(thread_ticks)
  t1=$(date +%s.%N)
  sleep 30
  read -r own2 counter2 camera2 < <(thread_ticks)
  t2=$(date +%s.%N)
  fps=$(fps_now)
  [ -n "$fps" ] || fps=0
  counted=$(awk -v c="$counted" -v f="$fps" -v a="$t1" -v b="$t2" 'BEGIN { printf "%d", c + f * (b - a) }')
  rss=$(rss_mb)
  rss_max=$(awk -v a="$rss_max" -v b="$rss" 'BEGIN { print (b > a ? b : a) }')
  awk -v t="$t2" -v t0="$t0" -v n="$counted" -v o=$((own2 - own1)) -v k=$((counter2 - counter1)) \
    -v c=$((camera2 - camera1)) \
    -v dt="$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')" -v hz="$ticks" -v r="$rss" -v f="$fps" \
    -v m="$(recorded_mb)" \
    'BEGIN { printf "%8.0f %8d %10.1f %10.1f %10.1f %8s %6s %12s\n", t - t0, n, 100 * o / hz / dt, 100 * k / hz / dt, 100 * c / hz / dt, r, f, m }'
done
read -r own3 counter3 camera3 < <(thread_ticks)
t3=$(date +%s.%N)
rss3=$(rss_mb)
awk -v o=$((own3 - own0)) -v k=$((counter3 - counter0)) -v c=$((camera3 - camera0)) \
  -v dt="$(awk -v a="$t0" -v b="$t3" 'BEGIN { print b - a }')" \
  -v hz="$ticks" -v n="$counted" -v r0="$rss0" -v r3="$rss3" -v rm="$rss_max" 'BEGIN {
    printf "over %d frames (%.0f s): the program %.1f%% of one core (its counter thread %.1f%% of it), the demo camera %.1f%% more\n",
           n, dt, 100 * o / hz / dt, 100 * k / hz / dt, 100 * c / hz / dt
    printf "resident memory %.1f MB at the start, %.1f MB at the end (%+.1f MB), at most %.1f MB\n",
           r0, r3, r3 - r0, rm
  }'
if [ -n "$record" ]; then
  minutes=$(awk -v a="$recorded_from" -v b="$(date +%s.%N)" 'BEGIN { print (b - a) / 60 }')
  for f in "${recordings[@]}"; do
    awk -v s="$(stat -c %s "$f")" -v m="$minutes" -v f="$(basename "$f")" \
      'BEGIN { printf "%s: %.1f MB in %.1f min, %.1f MB per minute\n", f, s / 1e6, m, s / 1e6 / m }'
  done
fi
kill -0 "$pid" || { echo "the program ended early" >&2; exit 1; }
