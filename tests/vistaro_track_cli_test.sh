#!/usr/bin/env bash
# Command-line behaviour of vistaro-track: output, errors and exit codes.
set -u
track="$1"
model="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}

"$track" --demo 5 --model "$model" >"$work/out.jsonl" 2>"$work/err"
check "demo run exits 0" "[ $? -eq 0 ]"
check "one JSON line per frame" "[ \$(wc -l <'$work/out.jsonl') -eq 5 ]"
check "frames numbered from 0" "grep -q '^{\"frame\":0,\"segments\":[0-9]*,\"us\":[0-9.]*}$' '$work/out.jsonl'"
check "summary on standard error" "grep -q '5 frames, median' '$work/err'"

"$track" --demo 3 --model "$model" --output "$work/frames.jsonl" 2>/dev/null
check "--output writes the file" "[ \$(wc -l <'$work/frames.jsonl') -eq 3 ] && [ ! -e '$work/frames.jsonl.partial' ]"

"$track" --demo 3 --model "$work/absent.mdl" >"$work/out2" 2>"$work/err2"
check "missing model exits 2" "[ $? -eq 2 ]"
check "missing model names the file" "grep -q 'absent.mdl: cannot read the line model' '$work/err2'"
check "missing model writes no frames" "[ ! -s '$work/out2' ]"

printf '3\n0 0 1 1\n' >"$work/short.mdl"
"$track" --demo 3 --model "$work/short.mdl" >/dev/null 2>&1
check "malformed model exits 2" "[ $? -eq 2 ]"

"$track" --demo 3 --model "$model" --output "$work/no/such/dir/x.jsonl" 2>"$work/err3"
check "unwritable output exits 2" "[ $? -eq 2 ] && grep -q 'cannot write' '$work/err3'"

for bad in "--demo" "--demo -1" "--demo 3x" "--threshold 999 --demo 1" "--bogus" ""; do
  # shellcheck disable=SC2086
  "$track" $bad --model "$model" >/dev/null 2>&1
  check "bad arguments '$bad' exit 2" "[ $? -eq 2 ]"
done

[ "$failures" -eq 0 ]
