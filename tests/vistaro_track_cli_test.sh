#!/usr/bin/env bash
# Command-line behaviour of vistaro-track: output, inputs, errors and exit codes.
set -u
track="$1"
model="$2"
render="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
fields='"frame":[0-9]*,"mode":"(detect|track)","segments":[0-9]*,"accepted":(true|false),"tracked_frames":[0-9]*,"corners":[0-9]*,"homography":\[[^]]*\],"focal":[^,]*,"rotation":\[[^]]*\],"translation":\[[^]]*\],"us":[0-9.]*'

"$track" --demo 40 --model "$model" >"$work/demo.jsonl" 2>"$work/err"
check "demo run exits 0" "[ $? -eq 0 ]"
check "one JSON object per frame" "[ \$(wc -l <'$work/demo.jsonl') -eq 40 ]"
check "every line has the fields in order" "[ \$(grep -cE '^\{$fields\}$' '$work/demo.jsonl') -eq 40 ]"
check "frame 0 detects, frame 1 is the first accepted tracking frame" \
  "sed -n 1p '$work/demo.jsonl' | grep -q '\"mode\":\"detect\"' && sed -n 2p '$work/demo.jsonl' | grep -q '\"mode\":\"track\",\"segments\":7,\"accepted\":true,\"tracked_frames\":1'"
check "summary on standard error" "grep -qE '40 frames, [0-9]+ accepted, lock rate [0-9.]+%, median' '$work/err'"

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

# Errors: exit 2, a message naming the file, no result file.
ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 320x240 -i "$work/frames.rgb" -vf scale=160:120 -frames:v 1 "$work/small.png"
mkdir "$work/small" && cp "$work/small.png" "$work/small/a.png"
"$track" --input "$work/small" --model "$model" --output "$work/x.jsonl" 2>"$work/e1"
check "a frame of another size exits 2" "[ $? -eq 2 ] && grep -q 'a.png: frame is 160x120, the tracker needs 320x240' '$work/e1' && [ -z \"\$(ls '$work' | grep x.jsonl)\" ]"
mkdir "$work/bad" && cp "$work/png/f001.png" "$work/bad/a.png" && head -c 300 "$work/png/f002.png" >"$work/bad/b.png"
"$track" --input "$work/bad" --model "$model" >"$work/o2" 2>"$work/e2"
check "an unreadable picture exits 2 and writes nothing" "[ $? -eq 2 ] && grep -q 'b.png' '$work/e2' && [ ! -s '$work/o2' ]"
"$track" --input "$work/nothing.avi" --model "$model" >/dev/null 2>"$work/e3"
check "a missing video exits 2" "[ $? -eq 2 ] && grep -q 'nothing.avi' '$work/e3'"
"$track" --demo 3 --model "$work/absent.mdl" >"$work/o4" 2>"$work/e4"
check "missing model exits 2" "[ $? -eq 2 ] && grep -q 'absent.mdl: cannot read the line model' '$work/e4' && [ ! -s '$work/o4' ]"
printf '3\n0 0 1 1\n' >"$work/short.mdl"
"$track" --demo 3 --model "$work/short.mdl" >/dev/null 2>&1
check "malformed model exits 2" "[ $? -eq 2 ]"
"$track" --demo 3 --model "$model" --output "$work/no/such/dir/x.jsonl" 2>"$work/e5"
check "unwritable output exits 2" "[ $? -eq 2 ] && grep -q 'cannot write' '$work/e5'"
for bad in "--demo" "--demo -1" "--demo 3x" "--threshold 999 --demo 1" "--bogus" "" "--demo 2 --input $work/png"; do
  # shellcheck disable=SC2086
  "$track" $bad --model "$model" >/dev/null 2>&1
  check "bad arguments '$bad' exit 2" "[ $? -eq 2 ]"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
