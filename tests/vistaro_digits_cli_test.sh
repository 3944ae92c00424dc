#!/usr/bin/env bash
# Command-line behaviour of vistaro-digits: the ten pictures, the same bytes on
# every run and in the build folder, errors with exit status 2 and no file
# left behind.
set -u
digits=$(realpath "$1")
built=$(realpath "$2")  # the binary folder, where the build put its pictures
source "$(dirname "$0")/cli_checks.sh"
names="0.jpg 1.jpg 2.jpg 3.jpg 4.jpg 5.jpg 6.jpg 7.jpg 8.jpg 9.jpg"

mkdir "$work/a" "$work/b"
"$digits" --output "$work/a" 2>/dev/null
check "run exits 0" "[ $? -eq 0 ]"
check "writes exactly the ten pictures" "[ \"\$(ls '$work/a' | sort | tr '\n' ' ')\" = '$names ' ]"
check "pictures are 172x256 JPEG, 8-bit, not subsampled, quality 95" \
  "[ \"\$(identify -format '%m %wx%h %z %[jpeg:sampling-factor] %Q\n' '$work/a/7.jpg')\" = 'JPEG 172x256 8 1x1,1x1,1x1 95' ]"
(cd "$work/b" && "$digits" --output . 2>/dev/null)
check "a second run writes the same bytes" "diff -r '$work/a' '$work/b' >/dev/null"
stale=""
for name in $names; do cmp -s "$work/a/$name" "$built/$name" || stale="$stale $name"; done
check "the build folder holds the same pictures (differing:${stale:- none})" "[ -z '$stale' ]"
"$digits" --help >"$work/help" 2>&1
check "--help exits 0 with usage" "[ $? -eq 0 ] && grep -q '^usage: vistaro-digits --output DIR' '$work/help'"

touch "$work/plain"
mkdir "$work/out"
# Each case: expected text on standard error, then the arguments. /sys is a
# folder that not even root may write in.
while IFS='|' read -r expect args; do
  eval "\"$digits\" $args" >/dev/null 2>"$work/err"
  status=$?
  check "'$args' exits 2" "[ $status -eq 2 ]"
  grep -qF -- "$expect" "$work/err"
  check "'$args' says: $expect" "[ $? -eq 0 ]"
  check "'$args' leaves no file" "[ -z \"\$(ls -A '$work/out')\" ]"
done <<EOF
no output folder|
unknown or incomplete option '--output'|--output
unknown or incomplete option '--size'|--output "$work/out" --size 2
unknown or incomplete option 'extra'|--output "$work/out" extra
no/such: No such file or directory|--output "$work/out/no/such"
plain: not a folder|--output "$work/plain"
/sys/0.jpg: cannot write|--output /sys
EOF

# A picture that cannot be put in place: the run stops there with status 2,
# the pictures before it are whole and no temporary file is left.
mkdir "$work/out/4.jpg"
"$digits" --output "$work/out" 2>"$work/err"
status=$?
check "a picture that cannot be written exits 2 and names it" \
  "[ $status -eq 2 ] && grep -q '4.jpg: write failed' '$work/err'"
check "... leaving the earlier pictures whole and no temporary file" \
  "[ \"\$(ls -A '$work/out' | tr '\n' ' ')\" = '0.jpg 1.jpg 2.jpg 3.jpg 4.jpg ' ] && cmp -s '$work/out/3.jpg' '$work/a/3.jpg'"

[ "$failures" -eq 0 ]
