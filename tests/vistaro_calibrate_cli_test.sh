#!/usr/bin/env bash
# Command-line behaviour of vistaro-calibrate: a calibration from rendered
# views through a known lens, its camera file (read back by OpenCV when its
# Python bindings are there), and the refusals: exit 2, no file.
set -u
calibrate="$1"
model="$2"
render="$3"
source "$(dirname "$0")/cli_checks.sh"

"$render" "$model" 24 350 -0.22 0.05 45 "$work/views.rgb"
ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 320x240 -r 15 -i "$work/views.rgb" \
  -c:v ffv1 "$work/views.avi"
"$render" "$model" 6 350 -0.22 0.05 0 "$work/flat.rgb"
ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 320x240 -r 15 -i "$work/flat.rgb" \
  -c:v ffv1 "$work/flat.avi"

"$calibrate" --help >"$work/help"
check "--help exits 0 and says what it prints" "[ $? -eq 0 ] && grep -q 'standard deviation' '$work/help'"

"$calibrate" --input "$work/views.avi" --output "$work/camera.yml" --model "$model" >"$work/out" 2>"$work/err"
check "a calibration exits 0" "[ $? -eq 0 ]"
check "it prints each estimate with its spread and the RMS" \
  "grep -qE '^focal +[0-9.]+ px +sd' '$work/out' && grep -qE '^k1 +-0\.2' '$work/out' && grep -qE '^rms +0\.[0-9]+ px' '$work/out'"
check "the focal length is within 0.5 % of 350" \
  "awk '/^focal/ { exit !(\$2 > 348.25 && \$2 < 351.75) }' '$work/out'"
check "the camera file is OpenCV's YAML, rows from the top" \
  "head -1 '$work/camera.yml' | grep -q '%YAML:1.0' && grep -q 'image_height: 240' '$work/camera.yml'"

"$calibrate" --input "$work/views.avi" --output "$work/camera.json" --model "$model" --every 2 --fix-principal-point >"$work/out2" 2>&1
check "--every 2 --fix-principal-point writes JSON" \
  "grep -q 'frames used 12 (of every 2)' '$work/out2' && grep -q '\"camera_matrix\"' '$work/camera.json' && grep -qE '^cx +160.0000 px +sd 0.0000' '$work/out2'"

python=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import cv2' 2>/dev/null; then python=$candidate; break; fi
done
if [ -n "$python" ]; then
  for file in camera.yml camera.json; do
    "$python" - "$work/$file" <<'PY' >"$work/cv_$file.txt" 2>&1
import sys, cv2
fs = cv2.FileStorage(sys.argv[1], cv2.FILE_STORAGE_READ)
k = fs.getNode("camera_matrix").mat()
d = fs.getNode("distortion_coefficients").mat().ravel()
assert k.shape == (3, 3) and d.size == 5, (k, d)
assert 340 < k[0, 0] < 360 and k[0, 0] == k[1, 1] and abs(k[1, 2] - 119) < 3, k
assert -0.25 < d[0] < -0.19, d
assert int(fs.getNode("image_width").real()) == 320
print("ok")
PY
    check "OpenCV reads $file back" "grep -qx ok '$work/cv_$file.txt'"
  done
else
  echo "SKIP: OpenCV reading the camera file back: python3 cannot import cv2 (apt-get install python3-opencv)"
fi

# Refusals: exit 2, a message, no file.
for args in "--input $work/flat.avi --output $work/no1.yml --model $model" \
  "--input $work/missing.avi --output $work/no2.yml --model $model" \
  "--input $work/views.avi --output $work/no3.txt --model $model" \
  "--input $work/views.avi --output $work/no4.yml --model $work/missing.mdl" \
  "--input $work/views.avi --output $work/no5.yml --model $model --every 0" \
  "--input $work/views.avi --output $work/no6.yml --model $model --every 20" \
  "--input $work/views.avi --model $model" "--bogus"; do
  "$calibrate" $args >/dev/null 2>"$work/err"
  status=$?
  check "'$args' exits 2 with a message" "[ $status -eq 2 ] && grep -q '^vistaro-calibrate: ' '$work/err'"
done
check "no refused run left a file" "! ls '$work'/no* 2>/dev/null | grep -q ."
check "fronto-parallel views are named as such" \
  "'$calibrate' --input '$work/flat.avi' --output '$work/no1.yml' --model '$model' 2>&1 | grep -q 'fronto-parallel\|usable views'"

echo "$failures failed"
[ "$failures" -eq 0 ]
