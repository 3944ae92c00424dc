#!/usr/bin/env bash
# vistaro-sync-quality on the issue's three pairs, 2 s each: it runs, prints
# a row per condition and the summary, writes its CSV; bad options get exit
# status 2, a message and no CSV. The goals are not held here.
set -u
quality="$1"
source "$(dirname "$0")/cli_checks.sh"

mkdir "$work/tmp"
TMPDIR="$work/tmp" "$quality" --sweep issue --seconds 2 --csv "$work/sweep.csv" >"$work/table.txt" 2>"$work/err.txt"
status=$?
cat "$work/table.txt"
check "the issue sweep exits 0" "[ $status -eq 0 ]"
check "a header and a row per condition" \
  "grep -q '^condition ' '$work/table.txt' && grep -q '^issue-frontal ' '$work/table.txt' && grep -q '^issue-angled ' '$work/table.txt' && grep -q '^issue-dim ' '$work/table.txt'"
check "the summary: wrong readings and every goal" \
  "grep -qE '^wrong readings in total: [0-9]+$' '$work/table.txt' && [ \$(grep -cE '^(exposure error|rate error|drops found|pairs right|median offset error).*: [0-9]+ of 3' '$work/table.txt') -eq 5 ]"
check "CSV: a header and three rows" \
  "head -1 '$work/sweep.csv' | grep -q '^condition,failure,left_frames,' && [ \$(wc -l <'$work/sweep.csv') -eq 4 ]"
check "the scratch pairs are removed" "[ -z \"\$(ls -A '$work/tmp')\" ]"

"$quality" --sweep nothing --csv "$work/bad.csv" >/dev/null 2>"$work/bad.err"
check "an unknown sweep: exit 2, message, no CSV" \
  "[ $? -eq 2 ] && grep -q 'issue, axes, random or all' '$work/bad.err' && [ ! -e '$work/bad.csv' ]"
"$quality" --only nothing --csv "$work/bad.csv" >/dev/null 2>"$work/bad.err"
check "an unknown condition: exit 2, message, no CSV" \
  "[ $? -eq 2 ] && grep -q \"no condition 'nothing'\" '$work/bad.err' && [ ! -e '$work/bad.csv' ]"

echo "$failures failed"
[ "$failures" -eq 0 ]
