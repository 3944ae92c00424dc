#!/usr/bin/env bash
# A long seeded random walk over every control of the running program
# (tests/vistaro_monkey.sh): 5000 actions by default, half an hour or more,
# in a virtual X server of its own. A broken invariant stops the walk and
# prints its seed and the actions up to there, which replay it exactly.
#
#   bash bench/monkey.sh [BUILD_DIR] [--seed S] [--actions N] [--replay FILE]
#                        [--keep-going] [--answer-seconds T] [--rss-margin-mb M] [--cpu-cores C]
#
# Default: build/, a seed drawn from the clock (printed first). Needs the
# build's tests (screen_layout_check, x_close_window) and the digit pictures
# (cmake --build BUILD_DIR --target vistaro screen_layout_check x_close_window
# vistaro_digit_pictures). Run it at low priority beside other work:
# `nice -n 10 bash bench/monkey.sh`.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=build
case "${1:-}" in -* | "") ;; *) build="$1"; shift ;; esac
build=$(cd "$build" && pwd) || { echo "monkey.sh: no build folder" >&2; exit 2; }
seed=$(($(date +%s) % 100000)) actions=5000
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed="$2"; shift 2 ;;
    --actions) actions="$2"; shift 2 ;;
    --replay | --answer-seconds | --rss-margin-mb | --cpu-cores) options+=("$1" "$2"); shift 2 ;;
    --keep-going) options+=("$1"); shift ;;
    *) echo "monkey.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
for tool in vistaro tests/screen_layout_check tests/x_close_window 0.jpg; do
  [ -e "$build/$tool" ] || {
    echo "monkey.sh: needs $build/$tool (cmake --build $build --target vistaro screen_layout_check x_close_window vistaro_digit_pictures)" >&2
    exit 2
  }
done
echo "monkey.sh: seed $seed, $actions actions, $build"
exec bash "$here/../tests/with_xvfb.sh" bash "$here/../tests/vistaro_monkey.sh" \
  "$build/vistaro" "$build/tests/screen_layout_check" "$build/tests/x_close_window" \
  --seed "$seed" --actions "$actions" "${options[@]}"
