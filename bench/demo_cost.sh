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
# Runs in a virtual X server of its own when no display is set. Needs the
# build's tests (screen_layout_check, x_close_window) and tesseract
# (tools/setup.sh installs it).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
record=""
if [ "${1:-}" = "--record" ]; then
  record="--record"
  shift
fi
build=$(cd "${1:-build}" && pwd) || exit 2
frames="${2:-10000}"
if [ -z "${DISPLAY:-}" ]; then
  exec bash "$here/../tests/with_xvfb.sh" bash "$0" $record "$build" "$frames"
fi
vistaro="$build/vistaro"
layout_check="$build/tests/screen_layout_check"
close_window="$build/tests/x_close_window"
source "$here/../tests/gui_driving.sh"
fail() {
  echo "demo_cost.sh: $1" >&2
  explain "$1"
  exit 1
}

cd "$build"
start "$build" --demo
# Connect the left channel, then tracking, grid and lines.
connect_left
wait_for_frames 3 || fail "the demo camera brings no frames"
for toggle in 1 2 3; do user_toggle $toggle; done
settle
if [ -n "$record" ]; then
  # The counter, above the main window (moved down to make room).
  counter_button
  counter=$(wait_for_window Counter 100) || fail "no counter window"
  move_window "$window" 300 300
  move_window "$counter" 20 20
  # The left raw and processed recordings, Motion JPEG (second in the codec
  # list), with the codec dialog's default data rate.
  recordings=("$work/recording_raw.avi" "$work/recording_processed.avi")
  record left_raw_toggle "${recordings[0]}" 1 || fail "the raw recording did not start"
  record left_processed_toggle "${recordings[1]}" 1 || fail "the processed recording did not start"
  recorded_from=$(now)
  wait_for_passes 2
  [ -s "${recordings[0]}" ] && [ -s "${recordings[1]}" ] || fail "the recordings did not start"
fi
sleep 5  # warming up before the first measurement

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
rss_mb() { awk -v k="$(rss_kb)" 'BEGIN { printf "%.1f", k / 1024 }'; }
fps_now() {
  main_window_place
  shot status
  convert "$work/status.ppm" -crop 440x24+$((WX + 6))+$((WY + LY + 244)) +repage \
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
kill -0 "$pid" || fail "the program ended early"
exit_from_menu
finish "File > Exit after the measurement"
[ "$failures" -eq 0 ]
