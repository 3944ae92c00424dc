#!/usr/bin/env bash
# The pairing workflow end to end: the stereo demo rig recorded through the
# program's capture and AVI code (left 30 fps, right 25 fps 13 ms later, 2%
# of the frames lost at random), then vistaro-sync on the two files, checked
# frame by frame against the recorder's truth: no wrong reading, 98% read,
# both rates within 1%, every lost and repeated frame found (up to the frames
# the rig itself exposed late, on a loaded machine), the median offset within
# one counter step.
#   vistaro_sync_rig_test.sh RECORDER SYNC SOURCE_DIR BUILD_DIR
set -u
record=$(realpath "$1")
sync=$(realpath "$2")
source_dir=$(realpath "$3")
build_dir=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

cd "$source_dir"  # the model file
for codec in mjpeg ffv1; do
  out="$work/$codec"
  mkdir "$out"
  echo "== $codec"
  if ! "$record" --output "$out" --seconds 12 --codec "$codec" --rate-left 30 --rate-right 25 \
    --offset-right 13 --drop 0.02 --drop-seed 7 2>"$out/record.err"; then
    echo "FAIL: $codec: the recorder failed: $(cat "$out/record.err")"
    failures=$((failures + 1))
    continue
  fi
  if ! "$sync" "$out/left.avi" "$out/right.avi" --digits "$build_dir" --json \
    >"$out/report.json" 2>"$out/sync.err"; then
    echo "FAIL: $codec: vistaro-sync failed: $(cat "$out/sync.err")"
    failures=$((failures + 1))
    continue
  fi
  python3 "$source_dir/tests/sync_rig_check.py" "$out/report.json" "$out/truth.csv" 30 25 0 13 ||
    failures=$((failures + 1))
done
[ "$failures" -eq 0 ]
