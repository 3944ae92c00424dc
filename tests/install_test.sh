#!/usr/bin/env bash
# The installed tree: `cmake --install` of the built tree into a scratch
# prefix, its files, and the installed programs run from / after the prefix
# was moved, so they can find their data only through
# <executable's folder>/../share/vistaro. The program itself is started in
# the virtual X server this script runs in (see tests/CMakeLists.txt).
#   install_test.sh CMAKE BUILD_DIR INSTALLED_DATA_DIR CLOSE_WINDOW
set -u
cmake="$1"
build="$2"
installed_data="$3"  # the data folder compiled into the programs
close_window="$4"
source "$(dirname "$0")/gui_driving.sh"

"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log" 2>&1
check "cmake --install exits 0" "[ $? -eq 0 ]"
# A prefix that has moved since: the compiled-in folder does not point there.
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"
(cd "$prefix" && find . -type f | sort) >"$work/tree"
echo "installed files:"
sed 's/^/  /' "$work/tree"

programs="vistaro vistaro-calibrate vistaro-demo-record vistaro-digits vistaro-pattern vistaro-sync vistaro-track vistaro-tracking-quality"
check "bin/ holds the eight programs and nothing else (no tests, no benchmarks)" \
  "[ \"\$(ls '$prefix/bin' | tr '\n' ' ')\" = '$programs ' ]"
check "the programs are executable" \
  "for p in $programs; do [ -x '$prefix/bin/'\$p ] || exit 1; done"
check "share/vistaro: the default model, the models folder, the ten digit pictures" \
  "cmp -s '$prefix/share/vistaro/modelo.mdl' '$build/modelo.mdl' &&
   [ -f '$prefix/share/vistaro/models/nine_lines.mdl' ] &&
   for d in 0 1 2 3 4 5 6 7 8 9; do cmp -s '$prefix/share/vistaro/'\$d.jpg '$build/'\$d.jpg || exit 1; done"
desktop="$prefix/share/applications/vistaro.desktop"
check "the desktop entry names the program, its command and icon" \
  "grep -qx 'Name=Vistaro' '$desktop' && grep -qx 'Exec=vistaro' '$desktop' &&
   grep -qx 'Icon=vistaro' '$desktop' && grep -qx 'Type=Application' '$desktop' &&
   grep -q '^Categories=.*Graphics;' '$desktop' && grep -q '^Comment=.' '$desktop'"
check "the scalable icon is an SVG" \
  "grep -q '<svg' '$prefix/share/icons/hicolor/scalable/apps/vistaro.svg'"
if [ ! -e "$installed_data/modelo.mdl" ]; then
  data_note=""
else
  # Another install on this machine would answer for a missing model.
  data_note="(note: $installed_data holds a model too)"
fi

# The tools from /, with nothing of theirs in the working folder.
(cd / && "$prefix/bin/vistaro-track" --demo 20 >"$work/track.jsonl" 2>"$work/track.err")
check "vistaro-track --demo 20 from / exits 0 with 20 frames, locked" \
  "[ $? -eq 0 ] && [ \$(wc -l <'$work/track.jsonl') -eq 20 ] && grep -q '\"accepted\":true' '$work/track.jsonl'"
tail -1 "$work/track.jsonl"
cat "$work/track.err"
(cd / && "$prefix/bin/vistaro-tracking-quality" --frames 3 --sequence still >"$work/quality" 2>&1)
check "vistaro-tracking-quality from / takes both models from the moved prefix's share/vistaro" \
  "grep -q '^model $prefix/share/vistaro/modelo.mdl, 3 frames per sequence' '$work/quality' &&
   grep -q '^model $prefix/share/vistaro/models/nine_lines.mdl, 3 frames per sequence' '$work/quality'"
(cd / && "$prefix/bin/vistaro-pattern" --output "$work/pattern.svg" >/dev/null 2>&1)
check "vistaro-pattern from / draws the default pattern" "grep -q '<line' '$work/pattern.svg'"
# Without the model anywhere: the message says where it was looked for.
mv "$prefix/share/vistaro/modelo.mdl" "$work/modelo.mdl.aside"
(cd / && "$prefix/bin/vistaro-track" --demo 2 >"$work/none.jsonl" 2>"$work/none.err")
status=$?
if [ -z "$data_note" ]; then
  check "no model anywhere: exit 2, naming the working folder, bin/ and share/vistaro" \
    "[ $status -eq 2 ] && [ ! -s '$work/none.jsonl' ] &&
     grep -qF 'modelo.mdl: no line model found (looked in the working folder, $prefix/bin, $prefix/share/vistaro or $installed_data)' '$work/none.err'"
else
  echo "skipped: the missing-model message $data_note"
fi
mv "$work/modelo.mdl.aside" "$prefix/share/vistaro/modelo.mdl"

# The program from /: the demo camera's model and the digit pictures found
# without a question; closed from its close box.
vistaro="$prefix/bin/vistaro"
run_program() {  # what it should show: "window" or "question"
  launch / --demo
  window=$(wait_for_window "Vistaro" 600)
  check "the main window appears" "[ -n '$window' ]"
  # The digit pictures are loaded right after the window is built, before
  # the program answers anything: once it answers, a missing one is asked for.
  settle
  if [ "$1" = window ]; then
    check "no question for a digit picture" "no_window 'Missing 0.jpg'"
    check "nothing on standard error about the model" "! grep -qi 'model' '$work/err'"
  else
    question=$(wait_for_window "Missing 0.jpg" 100)
    check "with the pictures gone, it asks for 0.jpg" "[ -n '$question' ]"
    focus "$question"
    xdotool key Escape
    # The close box is not for the main window while the question is open.
    wait_window_gone "Missing 0.jpg"
  fi
  "$close_window" "Vistaro"
  # A click that comes while the question's modal loop is still ending is
  # dropped, as Qt drops input to a window a modal dialog blocks (a slow,
  # sanitized program shows it): clicked again, as a user would.
  local attempt
  for attempt in 1 2; do
    wait_until 10 program_ended && break
    "$close_window" "Vistaro"
  done
  finish "the close box"
}
run_program window
# The check above is shown able to see the question: the pictures away.
mkdir "$work/digits.aside"
mv "$prefix/share/vistaro/"[0-9].jpg "$work/digits.aside/"
run_program question
mv "$work/digits.aside/"*.jpg "$prefix/share/vistaro/"

echo "$failures failed"
[ "$failures" -eq 0 ]
