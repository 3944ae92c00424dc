#!/usr/bin/env bash
# Command-line behaviour of vistaro-track: output, inputs, errors and exit codes.
set -u
track="$1"
model="$2"
render="$3"
source "$(dirname "$0")/cli_checks.sh"
# "quality" (a number from 0 to 1) and the lens's "k1", "k2" are written
# with --robust only.
fields() {
  local quality=""
  local number='-?[0-9.]+(e-?[0-9]+)?'
  [ "${1:-}" = robust ] && quality=',"quality":(0|1|0\.[0-9]+|[0-9.]+e-[0-9]+),"k1":'"$number"',"k2":'"$number"
  echo '"frame":[0-9]*,"mode":"(detect|track)","segments":[0-9]*,"accepted":(true|false),"state":"(locked|lost|searching)"'"$quality"',"tracked_frames":[0-9]*,"corners":[0-9]*,"homography":\[[^]]*\],"focal":[^,]*,"rotation":\[[^]]*\],"translation":\[[^]]*\],"us":[0-9.]*'
}
# The lock states of a run, one per frame, each with "accepted": "locked"
# exactly on the accepted frames, "searching" only before the first of them.
states() { sed -n 's/.*"accepted":\([a-z]*\),"state":"\([a-z]*\)".*/\2 \1/p' "$1"; }
# One letter a frame: L locked, - lost, s searching.
state_letters() { states "$1" | sed 's/^locked.*/L/; s/^lost.*/-/; s/^searching.*/s/' | tr -d '\n'; }
states_consistent() {
  states "$1" | awk '$1 == "locked" { seen = 1 } ($1 == "locked") != ($2 == "true") || ($1 == "searching" && seen) || ($1 == "lost" && !seen) { bad = 1 } END { exit bad }'
}

"$track" --demo 40 --model "$model" >"$work/demo.jsonl" 2>"$work/err"
check "demo run exits 0" "[ $? -eq 0 ]"
check "one JSON object per frame" "[ \$(wc -l <'$work/demo.jsonl') -eq 40 ]"
check "every line has the fields in order, no quality" "[ \$(grep -cE '^\{$(fields)\}$' '$work/demo.jsonl') -eq 40 ]"
check "frame 0 detects, frame 1 is the first accepted tracking frame" \
  "sed -n 1p '$work/demo.jsonl' | grep -q '\"mode\":\"detect\"' && sed -n 2p '$work/demo.jsonl' | grep -q '\"mode\":\"track\",\"segments\":7,\"accepted\":true,\"state\":\"locked\",\"tracked_frames\":1'"
check "the lock states agree with accepted" "states_consistent '$work/demo.jsonl'"
check "accepted: a tracking frame that keeps the tracked count going" \
  "sed 's/.*\"mode\":\"\\([a-z]*\\)\".*\"accepted\":\\([a-z]*\\).*\"tracked_frames\":\\([0-9]*\\).*/\\1 \\2 \\3/' '$work/demo.jsonl' | awk '(\$2 == \"true\") != (\$1 == \"track\" && \$3 > 0) { bad = 1 } END { exit bad }'"
check "summary on standard error, naming the mode" "grep -qE '^vistaro-track: exact tracking, 40 frames, [0-9]+ accepted, lock rate [0-9.]+%, median' '$work/err'"

# The robust lock: a quality on every line, the rest laid out as before.
"$track" --demo 40 --robust --model "$model" >"$work/robust.jsonl" 2>"$work/robust.err"
check "robust run exits 0" "[ $? -eq 0 ] && [ \$(wc -l <'$work/robust.jsonl') -eq 40 ]"
check "robust: every line has the fields in order, quality after state" "[ \$(grep -cE '^\{$(fields robust)\}$' '$work/robust.jsonl') -eq 40 ]"
check "robust: quality from 0 to 1" "sed 's/.*\"quality\":\\([^,]*\\),.*/\\1/' '$work/robust.jsonl' | awk '\$1 < 0 || \$1 > 1 { bad = 1 } END { exit bad }'"
check "robust: the lock states agree with accepted, and it locks" "states_consistent '$work/robust.jsonl' && grep -q '\"state\":\"locked\"' '$work/robust.jsonl'"
check "robust: the summary names the mode" "grep -qE '^vistaro-track: robust tracking, 40 frames, [0-9]+ accepted' '$work/robust.err'"

# A cycle of 20 rendered frames fed three times: the first twenty lines are
# the plain run's, and each jump back loses the lock and detects again.
"$track" --demo 60 --demo-cycle 20 --model "$model" >"$work/cycle.jsonl" 2>/dev/null
check "cycle run exits 0 with a line per frame" "[ $? -eq 0 ] && [ \$(wc -l <'$work/cycle.jsonl') -eq 60 ]"
check "its first cycle is the plain run's frames" \
  "diff <(head -20 '$work/cycle.jsonl' | sed 's/,\"us\":[0-9.]*//') <(head -20 '$work/demo.jsonl' | sed 's/,\"us\":[0-9.]*//') >/dev/null"
check "at each wrap the lock is lost, then found by detection ($(state_letters "$work/cycle.jsonl"))" \
  "[ \"\$(sed -n '21p;41p' '$work/cycle.jsonl' | grep -c '\"state\":\"lost\"')\" = 2 ] && [ \"\$(sed -n '22p;42p' '$work/cycle.jsonl' | grep -c '\"mode\":\"detect\"')\" = 2 ] && [ \"\$(states '$work/cycle.jsonl' | tail -1)\" = 'locked true' ]"

# The same frames as a directory of PNG files and as a lossless AVI.
"$render" "$model" 12 "$work/frames.rgb"
mkdir "$work/png"
ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 320x240 -i "$work/frames.rgb" "$work/png/f%03d.png"
ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 320x240 -i "$work/frames.rgb" -c:v ffv1 "$work/frames.avi"
"$track" --input "$work/png" --model "$model" --output "$work/png.jsonl" 2>/dev/null
check "directory of PNG files exits 0" "[ $? -eq 0 ] && [ \$(wc -l <'$work/png.jsonl') -eq 12 ]"
"$track" --input "$work/frames.avi" --model "$model" --output "$work/avi.jsonl" 2>/dev/null
check "FFV1 AVI exits 0" "[ $? -eq 0 ]"
check "PNG directory and AVI give the same results apart from us" \
  "diff <(sed 's/,\"us\":[0-9.]*//' '$work/png.jsonl') <(sed 's/,\"us\":[0-9.]*//' '$work/avi.jsonl') >/dev/null"
check "the recorded frames lock" "grep -q '\"accepted\":true' '$work/png.jsonl'"

# The pattern out of sight for three frames, then back: the lock is lost and
# found again, in both modes.
mkdir "$work/gap"
for i in 1 2 3 4 5 6; do cp "$work/png/f00$i.png" "$work/gap/a$i.png"; done
ffmpeg -loglevel error -f lavfi -i color=gray:s=320x240:d=1 -frames:v 1 "$work/grey.png"
for i in 1 2 3; do cp "$work/grey.png" "$work/gap/b$i.png"; done
for i in 07 08 09 10 11 12; do cp "$work/png/f0$i.png" "$work/gap/c$i.png"; done
for mode in exact robust; do
  flag=""
  [ $mode = robust ] && flag=--robust
  "$track" --input "$work/gap" $flag --model "$model" --output "$work/gap-$mode.jsonl" 2>/dev/null
  check "$mode: covered frames are lost, the lock comes back ($(state_letters "$work/gap-$mode.jsonl"))" \
    "[ \"\$(states '$work/gap-$mode.jsonl' | sed -n '7,9p' | sort -u)\" = 'lost false' ] && [ \"\$(states '$work/gap-$mode.jsonl' | tail -1)\" = 'locked true' ] && states_consistent '$work/gap-$mode.jsonl'"
done

# A camera file: its lens's terms are reported; a pinhole's changes nothing.
camera_file() {
  printf '%%YAML:1.0\n---\nimage_width: %s\nimage_height: %s\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ 400., 0., 160., 0., 400., 119., 0., 0., 1. ]\ndistortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n   data: [ %s, %s, 0., 0., 0. ]\n' "$@"
}
camera_file 320 240 -0.22 0.05 >"$work/barrel.yml"
camera_file 320 240 0. 0. >"$work/pinhole.yml"
camera_file 640 480 -0.22 0.05 >"$work/large.yml"
"$track" --demo 10 --robust --camera "$work/barrel.yml" --model "$model" >"$work/barrel.jsonl" 2>/dev/null
check "a camera file's lens is reported on every line" "[ $? -eq 0 ] && [ \$(grep -c '\"k1\":-0.22[0-9]*,\"k2\":0.05' '$work/barrel.jsonl') -eq 10 ]"
"$track" --demo 10 --robust --camera "$work/pinhole.yml" --model "$model" >"$work/pinhole.jsonl" 2>/dev/null
"$track" --demo 10 --robust --model "$model" >"$work/nofile.jsonl" 2>/dev/null
check "a pinhole camera file gives the results without one" \
  "diff <(sed 's/,\"us\":[0-9.]*//' '$work/pinhole.jsonl') <(sed 's/,\"us\":[0-9.]*//' '$work/nofile.jsonl') >/dev/null"
"$track" --demo 3 --camera "$work/large.yml" --model "$model" >"$work/o6" 2>"$work/e6"
check "a camera file for another picture size exits 2" "[ $? -eq 2 ] && grep -q 'large.yml: the camera file is for 640x480 pictures' '$work/e6' && [ ! -s '$work/o6' ]"
printf 'image_width: 320\n' >"$work/broken.yml"
"$track" --demo 3 --camera "$work/broken.yml" --model "$model" >"$work/o7" 2>"$work/e7"
check "an unreadable camera file exits 2" "[ $? -eq 2 ] && grep -q 'broken.yml' '$work/e7' && [ ! -s '$work/o7' ]"
"$track" --demo 3 --camera "$work/absent.yml" --model "$model" >/dev/null 2>"$work/e8"
check "a missing camera file exits 2" "[ $? -eq 2 ] && grep -q 'absent.yml' '$work/e8'"

# Errors: exit 2, a message naming the file, no result file.
ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 320x240 -i "$work/frames.rgb" -vf scale=160:120 -frames:v 1 "$work/small.png"
mkdir "$work/small" && cp "$work/small.png" "$work/small/a.png"
"$track" --input "$work/small" --model "$model" --output "$work/x.jsonl" 2>"$work/e1"
check "a frame of another size exits 2" "[ $? -eq 2 ] && grep -q 'a.png: frame is 160x120, the tracker needs 320x240' '$work/e1' && [ -z \"\$(ls '$work' | grep x.jsonl)\" ]"
mkdir "$work/bad" && cp "$work/png/f001.png" "$work/bad/a.png" && head -c 300 "$work/png/f002.png" >"$work/bad/b.png"
"$track" --input "$work/bad" --model "$model" >"$work/o2" 2>"$work/e2"
check "an unreadable picture exits 2 and writes nothing" "[ $? -eq 2 ] && grep -q 'b.png' '$work/e2' && [ ! -s '$work/o2' ]"
"$track" --input "$work/bad" --model "$model" --output "$work/bad.jsonl" 2>/dev/null
check "... nor, with --output, a file or the lines before it" "[ $? -eq 2 ] && [ -z \"\$(ls '$work' | grep bad.jsonl)\" ]"
"$track" --input "$work/nothing.avi" --model "$model" >/dev/null 2>"$work/e3"
check "a missing video exits 2" "[ $? -eq 2 ] && grep -q 'nothing.avi' '$work/e3'"
"$track" --demo 3 --model "$work/absent.mdl" >"$work/o4" 2>"$work/e4"
check "missing model exits 2" "[ $? -eq 2 ] && grep -q 'absent.mdl: cannot read the line model' '$work/e4' && [ ! -s '$work/o4' ]"
printf '3\n0 0 1 1\n' >"$work/short.mdl"
"$track" --demo 3 --model "$work/short.mdl" >/dev/null 2>&1
check "malformed model exits 2" "[ $? -eq 2 ]"
"$track" --demo 3 --model "$model" --output "$work/no/such/dir/x.jsonl" 2>"$work/e5"
check "unwritable output exits 2" "[ $? -eq 2 ] && grep -q 'cannot write' '$work/e5'"
for bad in "--demo" "--demo -1" "--demo 3x" "--threshold 999 --demo 1" "--bogus" "" "--demo 2 --input $work/png" "--demo-cycle 5" "--demo 5 --demo-cycle 0" "--demo 1 --camera"; do
  # shellcheck disable=SC2086
  "$track" $bad --model "$model" >/dev/null 2>&1
  check "bad arguments '$bad' exit 2" "[ $? -eq 2 ]"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
