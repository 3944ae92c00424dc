#!/usr/bin/env bash
# Command-line behaviour of vistaro-sync-material: a preset writes the five
# files, the same bytes twice; bad input exits 2 with a message and leaves
# the folder as it was.
set -u
material=$(realpath "$1")
source "$(dirname "$0")/../cli_checks.sh"
files="drops.csv left.avi pair.json right.avi truth.csv"

mkdir "$work/a" "$work/b" "$work/out"
"$material" --output "$work/a" --preset issue-angled --seconds 0.4 2>"$work/log"
check "a preset exits 0" "[ $? -eq 0 ]"
check "it writes exactly the five files" "[ \"\$(ls -A '$work/a' | tr '\n' ' ')\" = '$files ' ]"
check "truth.csv has its header and a row per recorded frame of both sides" \
  "head -1 '$work/a/truth.csv' | grep -qx 'side,index,camera_frame,start_ms,end_ms,numbers,shares,in_view,repeated,strip_px' && [ \$(grep -c '^left,' '$work/a/truth.csv') -ge 10 ] && [ \$(grep -c '^right,' '$work/a/truth.csv') -ge 8 ]"
check "pair.json says the preset's codec and rates" \
  "grep -q '\"codec\": \"mjpeg\"' '$work/a/pair.json' && grep -q '\"fps\": 25' '$work/a/pair.json'"
(cd "$work/b" && "$material" --output . --preset issue-angled --seconds 0.4 2>/dev/null)
check "a second run writes the same bytes" "diff -r '$work/a' '$work/b' >/dev/null"
"$material" --help >"$work/help" 2>&1
check "--help exits 0 with usage" \
  "[ $? -eq 0 ] && grep -q '^usage: vistaro-sync-material --output DIR' '$work/help'"

touch "$work/plain"
while IFS='|' read -r expect args; do
  eval "\"$material\" $args" >/dev/null 2>"$work/err"
  status=$?
  check "'$args' exits 2" "[ $status -eq 2 ]"
  grep -qF -- "$expect" "$work/err"
  check "'$args' says: $expect" "[ $? -eq 0 ]"
  check "'$args' leaves no file" "[ -z \"\$(ls -A '$work/out')\" ]"
done <<EOF
no output folder|--seconds 1
plain: not a folder|--output "$work/plain"
unknown preset 'frontal'|--output "$work/out" --preset frontal
bad value '121' for --left-fps|--output "$work/out" --left-fps 121
bad value '0.5' for --exposure|--output "$work/out" --exposure 0.5
bad value '7.5' for --quality|--output "$work/out" --quality 7.5
left camera: an exposure of 20 ms does not fit|--output "$work/out" --left-fps 120 --exposure 20
unknown option '--left-colour'|--output "$work/out" --left-colour 3
unknown or incomplete option '--seconds'|--output "$work/out" --seconds
EOF

[ "$failures" -eq 0 ]
