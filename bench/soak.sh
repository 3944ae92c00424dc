#!/usr/bin/env bash
# Long runs that show whether the programs hold their memory, descriptors and
# threads steady (a measurement, not a test):
#
#  program  `vistaro --demo` in its own virtual X server, the left channel
#           connected, tracking and both overlays on (user toggles 1, 2, 3),
#           the counter window shown and the left processed picture recorded
#           (Motion JPEG), for PASSES frame loop passes (default 50000: the
#           demo camera's 30 frames a second, about 28 minutes). The
#           recording must still play at the end (ffprobe counts its frames).
#  tracker  `vistaro-track --demo FRAMES --demo-cycle CYCLE` (default
#           1000000 frames, a cycle of 300), its JSON lines streamed to a
#           temporary file and counted at the end.
#
#   bash bench/soak.sh [program|tracker|both] [BUILD_DIR] [--passes N]
#                      [--frames N] [--cycle K] [--csv-dir DIR]
#
# Default: both, one after the other, from build/. Every 10 s the process's
# resident memory (VmRSS), open descriptors and threads, with the passes or
# frames so far, go into a CSV (kept in --csv-dir, default the working
# folder: soak_program.csv, soak_tracker.csv). At the end: the first, middle
# and last samples and the trend over the second half of the run (after the
# warm-up): the least-squares slope of the resident memory per 10000 passes
# or frames, and the range of descriptors and threads. Needs the build's
# tests (screen_layout_check) for the program. The recording and the JSON
# lines go to a scratch folder removed at the end; their sizes are printed.
# Run it at low priority beside other work: `nice -n 10 bash bench/soak.sh`.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)

what=both
case "${1:-}" in program | tracker | both) what="$1"; shift ;; esac
build=build
case "${1:-}" in -* | "") ;; *) build="$1"; shift ;; esac
passes=50000 frames=1000000 cycle=300 csv_dir=$PWD
while [ $# -gt 0 ]; do
  case "$1" in
    --passes) passes="$2"; shift 2 ;;
    --frames) frames="$2"; shift 2 ;;
    --cycle) cycle="$2"; shift 2 ;;
    --csv-dir) csv_dir="$2"; shift 2 ;;
    *) echo "soak.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd) || { echo "soak.sh: no build folder" >&2; exit 2; }
csv_dir=$(cd "$csv_dir" && pwd) || exit 2
interval=10

# --- Sampling ---------------------------------------------------------------------
# One CSV line: seconds since the start, the count so far (passes or frames,
# printed by the given command), VmRSS in kB, descriptors, threads, and the
# size of the output so far.
sample() {  # pid, t0, count, output file
  local rss threads fds bytes
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
  fds=$(ls "/proc/$1/fd" 2>/dev/null | wc -l)
  bytes=$(stat -c %s "$4" 2>/dev/null || echo 0)
  [ -n "$rss" ] || return 1
  awk -v t="$(date +%s.%N)" -v t0="$2" -v n="$3" -v r="$rss" -v f="$fds" -v h="$threads" -v b="$bytes" \
    'BEGIN { printf "%.0f,%d,%d,%d,%d,%d\n", t - t0, n, r, f, h, b }'
}
# The start, middle and end samples, and the trend over the second half.
report() {  # csv, what is counted
  awk -F, -v unit="$2" 'NR > 1 { t[++n] = $1; c[n] = $2; r[n] = $3; f[n] = $4; h[n] = $5; b[n] = $6 }
    function line(i) {
      printf "  %6d s  %9d %s  RSS %8.1f MB  fds %3d  threads %2d  output %8.1f MB\n",
             t[i], c[i], unit, r[i] / 1024, f[i], h[i], b[i] / 1e6
    }
    END {
      if (n < 1) { print "  no samples"; exit 1 }
      mid = 1
      for (i = 1; i <= n; i++) if (c[i] <= c[n] / 2) mid = i
      print "start, middle, end:"; line(1); line(mid); line(n)
      # Least squares of RSS against the count over the second half.
      sx = sy = sxx = sxy = k = 0
      fmin = hmin = 1e9; fmax = hmax = 0
      for (i = 1; i <= n; i++) {
        if (c[i] < c[n] / 2) continue
        k++; sx += c[i]; sy += r[i]; sxx += c[i] * c[i]; sxy += c[i] * r[i]
        if (f[i] < fmin) fmin = f[i]; if (f[i] > fmax) fmax = f[i]
        if (h[i] < hmin) hmin = h[i]; if (h[i] > hmax) hmax = h[i]
      }
      d = k * sxx - sx * sx
      slope = d > 0 ? (k * sxy - sx * sy) / d : 0
      rmin = 1e18; rmax = 0
      for (i = 1; i <= n; i++) { if (r[i] < rmin) rmin = r[i]; if (r[i] > rmax) rmax = r[i] }
      printf "second half (%d samples from %d %s): RSS slope %+.1f kB per 10000 %s; fds %d..%d; threads %d..%d\n",
             k, c[n] / 2, unit, slope * 10000, unit, fmin, fmax, hmin, hmax
      printf "whole run: RSS %.1f .. %.1f MB, end - start %+.1f MB\n", rmin / 1024, rmax / 1024, (r[n] - r[1]) / 1024
    }' "$1"
}
free_gb() { df -P -k "$1" | awk 'NR == 2 { printf "%d", $4 / 1048576 }'; }

# --- The program ------------------------------------------------------------------
soak_program() {
  if [ -z "${DISPLAY:-}" ]; then
    echo "soak.sh: no display" >&2
    return 1
  fi
  vistaro="$build/vistaro"
  layout_check="$build/tests/screen_layout_check"
  close_window="$build/tests/x_close_window"
  [ -x "$vistaro" ] && [ -x "$layout_check" ] && [ -x "$close_window" ] || {
    echo "soak.sh: needs $vistaro, $layout_check and $close_window (cmake --build $build --target vistaro screen_layout_check x_close_window vistaro_digit_pictures)" >&2
    return 1
  }
  source "$source_dir/tests/gui_driving.sh"
  # Motion JPEG at 320 x 240 is 10..20 kB a frame: 50000 frames about 1 GB.
  echo "scratch folder $work: $(free_gb "$work") GB free"
  if [ "$(free_gb "$work")" -lt $((passes / 10000 + 2)) ]; then
    echo "soak.sh: not enough free disk space in $work for the recording" >&2
    return 1
  fi
  cd "$build"
  start "$build" --demo
  connect_left
  wait_for_frames 3 || return 1
  for toggle in 1 2 3; do user_toggle $toggle; done
  settle
  counter_button
  local counter
  counter=$(wait_for_window "Counter" 600)
  check "the counter window is shown" "[ -n '$counter' ]"
  # The counter above the main window, moved down to make room.
  move_window "$window" 300 300
  move_window "$counter" 20 20
  local recording="$work/soak_processed.avi"
  record left_processed_toggle "$recording" 1 # Motion JPEG
  wait_for_passes 2
  if [ ! -s "$recording" ]; then
    echo "soak.sh: the processed recording did not start" >&2
    return 1
  fi

  local csv="$csv_dir/soak_program.csv" t0 n
  echo "seconds,passes,rss_kb,fds,threads,output_bytes" >"$csv"
  t0=$(date +%s.%N)
  echo "sampling every ${interval} s until $passes passes (CSV: $csv)"
  while :; do
    n=$(grep -vc '^#' "$work/passes.log")
    sample "$pid" "$t0" "$n" "$recording" >>"$csv" || { echo "soak.sh: the program has ended" >&2; return 1; }
    [ "$n" -ge "$passes" ] && break
    sleep "$interval"
  done
  left_processed_toggle  # stops the recording
  settle
  exit_from_menu
  finish "File > Exit after the soak"
  local recorded played size
  recorded=$(passes_recorded 7)
  played=$(frames_in "$recording")
  size=$(stat -c %s "$recording")
  check "the recording plays: $played frames for $recorded passes that recorded" \
    "[ -n '$played' ] && [ \$((played - recorded)) -le 1 ] && [ \$((recorded - played)) -le 1 ]"
  echo "recording: $(awk -v s="$size" -v n="$played" 'BEGIN { printf "%.1f MB, %.1f kB a frame", s / 1e6, s / 1e3 / n }')"
  echo "passes with a new left frame: $(awk '!/^#/ && $3 == 1 { n++ } END { print n + 0 }' "$work/passes.log") of $(grep -vc '^#' "$work/passes.log")"
  report "$csv" passes
  [ "$failures" -eq 0 ]
}

# --- The batch tracker ----------------------------------------------------------------
soak_tracker() {
  local track="$build/vistaro-track"
  [ -x "$track" ] || { echo "soak.sh: needs $track" >&2; return 1; }
  # Not local: the exit trap (this runs in a subshell) needs them.
  pid=""
  scratch=$(mktemp -d)
  trap 'kill "${pid:-}" 2>/dev/null; rm -rf "$scratch"' EXIT
  # About 450 bytes of JSON a frame.
  echo "scratch folder $scratch: $(free_gb "$scratch") GB free"
  if [ "$(free_gb "$scratch")" -lt $((frames / 1000000 + 2)) ]; then
    echo "soak.sh: not enough free disk space in $scratch for the JSON lines" >&2
    return 1
  fi
  local out="$scratch/track.jsonl"
  (cd "$build" && exec "$track" --demo "$frames" --demo-cycle "$cycle" --output "$out") \
    2>"$scratch/err" &
  pid=$!
  local csv="$csv_dir/soak_tracker.csv" t0 n partial
  echo "seconds,frames,rss_kb,fds,threads,output_bytes" >"$csv"
  t0=$(date +%s.%N)
  echo "sampling every ${interval} s until vistaro-track ends (CSV: $csv)"
  while kill -0 "$pid" 2>/dev/null; do
    # The lines are streamed to a temporary file beside the output; the last
    # whole line written says how far the run is.
    partial=$(ls "$out".partial-* 2>/dev/null | head -1)
    n=0
    [ -n "$partial" ] && n=$(tail -c 4096 "$partial" | grep -o '"frame":[0-9]*' | tail -1 | cut -d: -f2)
    sample "$pid" "$t0" "${n:-0}" "$partial" >>"$csv" || break
    sleep "$interval"
  done
  wait "$pid"
  local status=$?
  pid=""
  cat "$scratch/err"
  local lines size
  lines=$(wc -l <"$out" 2>/dev/null || echo 0)
  size=$(stat -c %s "$out" 2>/dev/null || echo 0)
  echo "vistaro-track: exit status $status, $lines lines, $(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1e6 }') of JSON"
  report "$csv" frames
  [ "$status" -eq 0 ] && [ "$lines" -eq "$frames" ]
}

# --- Main -------------------------------------------------------------------------
if [ "$what" != tracker ] && [ -z "${VISTARO_SOAK_XVFB:-}" ]; then
  # The program in a virtual X server of its own.
  VISTARO_SOAK_XVFB=1 exec bash "$source_dir/tests/with_xvfb.sh" \
    bash "$0" "$what" "$build" --passes "$passes" --frames "$frames" --cycle "$cycle" --csv-dir "$csv_dir"
fi
status=0
if [ "$what" != tracker ]; then
  echo "=== vistaro --demo, tracking and overlays on, counter shown, recording: $passes passes"
  (soak_program) || status=1
fi
if [ "$what" != program ]; then
  echo "=== vistaro-track --demo $frames --demo-cycle $cycle"
  (soak_tracker) || status=1
fi
exit $status
