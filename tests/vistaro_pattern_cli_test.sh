#!/usr/bin/env bash
# Command-line behaviour of vistaro-pattern: both output formats, errors, exit
# codes, and no output file left behind by a failed run.
set -u
pattern=$(realpath "$1")
model=$(realpath "$2")
source "$(dirname "$0")/cli_checks.sh"
out="$work/out"  # only output files go here
mkdir "$out"

"$pattern" --model "$model" --output "$out/p.svg" 2>/dev/null
check "svg run exits 0" "[ $? -eq 0 ]"
check "svg file is SVG in mm" "grep -q '<svg .*width=\"297mm\" height=\"210mm\" viewBox=\"0 0 297 210\"' '$out/p.svg'"
"$pattern" --model "$model" --output "$out/p.pdf" 2>/dev/null
check "pdf run exits 0" "[ $? -eq 0 ]"
check "pdf file is PDF" "head -1 '$out/p.pdf' | grep -q '^%PDF-1.4$'"
if command -v pdfinfo >/dev/null; then
  check "pdfinfo reads the page without complaint" \
    "pdfinfo '$out/p.pdf' 2>&1 | grep -q 'Page size: *841.89 x 595.28 pts (A4)' && [ -z \"\$(pdfinfo '$out/p.pdf' 2>&1 >/dev/null)\" ]"
fi
cp "$model" "$work/modelo.mdl"
(cd "$work" && "$pattern" --paper letter --output "$out/d.PDF" 2>/dev/null)
check "model defaults to ./modelo.mdl, extension in any case" "[ -s '$out/d.PDF' ]"
check "successful runs leave no temporary files" "[ \$(ls '$out' | wc -l) -eq 3 ]"
rm -f "$out"/*

printf '3\n0 0 1 1\n' >"$work/short.mdl"
printf '0\n' >"$work/zero.mdl"
printf 'lines\n' >"$work/words.mdl"
# Each case: expected text on standard error, then the arguments.
while IFS='|' read -r expect args; do
  # shellcheck disable=SC2086
  eval "\"$pattern\" $args" >/dev/null 2>"$work/err"
  status=$?
  check "'$args' exits 2" "[ $status -eq 2 ]"
  grep -qF -- "$expect" "$work/err"
  check "'$args' says: $expect" "[ $? -eq 0 ]"
  check "'$args' leaves no file" "[ -z \"\$(ls '$out')\" ]"
done <<EOF
absent.mdl: cannot read the line model|--model "$work/absent.mdl" --output "$out/x.svg"
short.mdl: malformed line model|--model "$work/short.mdl" --output "$out/x.pdf"
zero.mdl: malformed line model|--model "$work/zero.mdl" --output "$out/x.svg"
words.mdl: malformed line model|--model "$work/words.mdl" --output "$out/x.pdf"
unknown or incomplete option '--bogus'|--model "$model" --bogus --output "$out/x.svg"
unknown or incomplete option '--unit'|--model "$model" --output "$out/x.svg" --unit
no output file|--model "$model"
x.png: unsupported output type|--model "$model" --output "$out/x.png"
x.pdf: cannot write|--model "$model" --output "$out/no/such/dir/x.pdf"
--unit needs a positive number|--model "$model" --unit -1 --output "$out/x.svg"
--paper takes a4 or letter|--model "$model" --paper a3 --output "$out/x.svg"
does not fit A4 paper at --unit 2|--model "$model" --unit 2 --output "$out/x.pdf"
EOF

mkdir "$out/dir.svg"  # renaming onto a directory fails after the data is written
"$pattern" --model "$model" --output "$out/dir.svg" 2>"$work/err"
status=$?
check "output onto a directory exits 2 and leaves no temporary file" \
  "[ $status -eq 2 ] && grep -q 'dir.svg: write failed' '$work/err' && [ \"\$(ls -A '$out')\" = dir.svg ]"
rmdir "$out/dir.svg"

echo "earlier copy" >"$out/keep.svg"
"$pattern" --model "$model" --unit 3 --output "$out/keep.svg" 2>"$work/err"
check "a failed run keeps the earlier file" "[ \"\$(cat '$out/keep.svg')\" = 'earlier copy' ] && [ \$(ls '$out' | wc -l) -eq 1 ]"
largest=$(sed -n 's/.*the largest --unit that fits is \([0-9.]*\)$/\1/p' "$work/err")
"$pattern" --model "$model" --unit "$largest" --output "$out/keep.svg" 2>/dev/null
check "the suggested --unit ($largest) fits" "[ $? -eq 0 ] && grep -q '<svg' '$out/keep.svg'"

[ "$failures" -eq 0 ]
