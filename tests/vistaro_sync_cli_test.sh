#!/usr/bin/env bash
# Command-line behaviour of vistaro-sync: the table, CSV, JSON and plot of a
# generated pair of recordings; bad input gets exit status 2, a message and
# no output file.
set -u
sync="$1"
render="$2"
pictures="$3"  # the folder holding the built digit pictures 0.jpg .. 9.jpg
source "$(dirname "$0")/cli_checks.sh"
encode() {  # raw frames, avi, codec
  ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 320x240 -r 15 -i "$1" -c:v "$3" "$2"
}

# Left: 30 fps from counter 9990 (200 ms before the wrap), camera frame 6
# appended twice, camera frame 20 lost, camera frame 12 (recorded frame 13)
# with the counter out of view.
# Right: 30 fps starting 7 ms later, the counter seen turned by 25 degrees.
"$render" "$work/left.rgb" 30 33.333333 199800 --double 6 --drop 20 --hide 12
"$render" "$work/right.rgb" 30 33.333333 199807 --yaw 25 --x 170
encode "$work/left.rgb" "$work/left.avi" mjpeg
encode "$work/right.rgb" "$work/right.avi" ffv1

(cd "$work" && "$sync" left.avi right.avi --digits "$pictures" --frames --csv pairs.csv \
  --plot plot.svg >table.txt 2>err.txt)
check "a pair of recordings exits 0" "[ $? -eq 0 ]"
check "the table: left read 29 of 30 frames, 30 fps, 1 duplicated, 1 dropped" \
  "grep -qE '^left +30 +29 +9990\\.\\.0038 +(29\\.[6-9][0-9]|30\\.[0-4][0-9]) +15\\.00 +1 +1$' '$work/table.txt'"
check "the table: right read all 30, none duplicated or dropped" \
  "grep -qE '^right +30 +30 +9990\\.\\.0038 +(29\\.[6-9][0-9]|30\\.[0-4][0-9]) +15\\.00 +0 +0$' '$work/table.txt'"
check "the pairing summary, every left frame placed on its camera's clock" "grep -qE '^paired: (2[5-9]|30) of 30 left frames' '$work/table.txt' && grep -q '^offset right - left: median' '$work/table.txt'"
check "the clocks and their drift" "grep -qE '^left clock: [0-9.]+ \\+- [0-9.]+ fps \\(95%\\), exposure ' '$work/table.txt' && grep -qE '^right clock: ' '$work/table.txt' && grep -qE '^drift right against left: [-+][0-9]+ \\+- [0-9]+ ppm from 1/1' '$work/table.txt'"
check "per-frame lines: frame 0 shows 9990, the right one 7 ms later (under a counter step)" "grep -qE '^ +0 +9990 +0 +9990 +([0-9]|1[0-9])$' '$work/table.txt'"
check "names the digit pictures it used" "grep -q 'digit pictures: $pictures/0.jpg .. 9.jpg' '$work/err.txt'"
check "CSV: a header and a row per left frame" \
  "[ \"\$(head -1 '$work/pairs.csv')\" = 'left_frame,left_number,right_frame,right_number,offset_ms' ] && [ \$(wc -l <'$work/pairs.csv') -eq 31 ]"
check "CSV: the unread frame 13 (camera frame 12) has no number and pairs by its clock with right frame 12" "grep -qE '^13,,12,10,[0-9]+$' '$work/pairs.csv'"
check "CSV: frames across the wrap pair with 0 ms or 20 ms offsets" \
  "awk -F, 'NR > 1 && \$5 != \"\" && (\$5 < -20 || \$5 > 20) { bad = 1 } END { exit bad }' '$work/pairs.csv'"
check "SVG plot written" "grep -q '<svg' '$work/plot.svg' && grep -q '<polyline' '$work/plot.svg'"

"$sync" "$work/left.avi" "$work/right.avi" --json --plot "$work/plot.png" >"$work/out.json" 2>/dev/null
check "--json exits 0 and is valid JSON with the same content" \
  "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d[\"left\"][\"frames_read\"]==29 and d[\"left\"][\"duplicated_frames\"]==[7] and d[\"left\"][\"dropped_frames\"]==1 and d[\"right\"][\"frames_read\"]==30 and len(d[\"pairs\"])==30 and d[\"pairs\"][13][\"left_number\"] is None' '$work/out.json'"
check "--json carries each side's clock, the drops' spans and the drift" \
  "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); l=d[\"left\"]; assert all(k in l for k in (\"capture_fps_error95\",\"period_ms\",\"period_sd_ms\",\"exposure_length_ms\",\"exposure_length_sd_ms\")) and l[\"frames_single\"]==29 and l[\"frames_blended\"]==0 and l[\"drops\"][0][\"before_frame\"]>l[\"drops\"][0][\"after_frame\"] and l[\"drops\"][0][\"exact\"] in (True,False) and d[\"pairing\"][\"nominal_ratio\"]==\"1/1\" and d[\"pairing\"][\"drift_ppm\"] is not None and \"offset_change_ms\" in d[\"pairing\"]' '$work/out.json'"
check "PNG plot written" "[ \"\$(head -c 4 '$work/plot.png' | tail -c 3)\" = PNG ] && file '$work/plot.png' | grep -q '900 x 600'"
(cd "$work" && "$sync" left.avi right.avi >/dev/null 2>err2.txt)
check "without --digits and none in the working folder: the pictures beside the program, said so" \
  "grep -qF 'digit pictures: $(cd "$pictures" && pwd -P)/0.jpg, ' '$work/err2.txt'"
# A copy of the program with no pictures beside it or installed with it.
mkdir "$work/lone" && cp "$sync" "$work/lone/"
(cd "$work" && lone/$(basename "$sync") left.avi right.avi >/dev/null 2>err3.txt)
check "without --digits and no pictures anywhere: the built-in art, said so" \
  "grep -q 'digit pictures: built-in digit art (0.jpg is not in the working folder, ../, ../../, ' '$work/err3.txt'"
"$sync" "$work/left.avi" "$work/right.avi" --region 0,0,320,240 --left-region 20,40,290,160 >/dev/null 2>&1
check "regions that hold the counter read it" "[ $? -eq 0 ]"

# Bad input: exit 2, a message, no output file.
ffmpeg -loglevel error -f lavfi -i color=gray:s=320x240:d=1 -r 15 -c:v mjpeg "$work/blank.avi"
head -c 2000 "$work/left.avi" >"$work/cut.avi"
printf 'not a video' >"$work/text.avi"
bad() {  # description, message pattern, arguments...
  local what="$1" pattern="$2"
  shift 2
  "$sync" "$@" --csv "$work/bad.csv" --plot "$work/bad.svg" >"$work/bad.out" 2>"$work/bad.err"
  local status=$?
  check "$what: exit 2, message, no output" \
    "[ $status -eq 2 ] && grep -q -- '$pattern' '$work/bad.err' && [ ! -e '$work/bad.csv' ] && [ ! -e '$work/bad.svg' ] && [ ! -s '$work/bad.out' ]"
}
bad "a missing file" "nothing.avi" "$work/left.avi" "$work/nothing.avi"
bad "not a video" "text.avi" "$work/text.avi" "$work/right.avi"
bad "no counter in the right file" "blank.avi: no counter found" "$work/left.avi" "$work/blank.avi"
check "... and the message says it is the right one" "grep -q 'right recording .*blank.avi: no counter' '$work/bad.err'"
bad "no counter in the left file, said so" "left recording .*blank.avi: no counter found" \
  "$work/blank.avi" "$work/right.avi"
bad "a region without the counter" "no counter found in any of its 30 frames (within the region" \
  "$work/left.avi" "$work/right.avi" --left-region 0,0,60,60
bad "a malformed region" "needs X,Y,W,H" "$work/left.avi" "$work/right.avi" --region 1,2,3
bad "a plot of another kind" "ending in .svg or .png" "$work/left.avi" "$work/right.avi" --plot "$work/x.gif"
bad "a digits folder without pictures" "0.jpg" "$work/left.avi" "$work/right.avi" --digits "$work"
bad "one recording only" "give two recordings" "$work/left.avi"
bad "an unknown option" "unknown or incomplete option" "$work/left.avi" "$work/right.avi" --bogus
"$sync" "$work/left.avi" "$work/right.avi" --csv "$work/no/such/dir/x.csv" >/dev/null 2>"$work/e"
check "an unwritable CSV: exit 2 and a message" "[ $? -eq 2 ] && grep -q 'x.csv' '$work/e'"
[ -s "$work/cut.avi" ] && "$sync" "$work/cut.avi" "$work/right.avi" >/dev/null 2>"$work/e"
check "a recording cut short: exit 2 or read as far as it goes, never a crash" "[ $? -eq 0 ] || [ $? -eq 2 ]"

echo "$failures failed"
[ "$failures" -eq 0 ]
