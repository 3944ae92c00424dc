#!/usr/bin/env bash
# The real program with the demo camera filming through a webcam's barrel
# lens (k1 -0.22, k2 0.05) and the same lens in a camera file, robust
# tracking on: the augmented view shows the left picture straightened into
# the lens's ideal picture, and the model lines, grid circles and objects lie
# where the true pose puts them there, read off the screen. Runs in a virtual
# X server in the build folder (see tests/CMakeLists.txt).
set -u
vistaro="$1"
layout_check="$2"
view_check="$3"
close_window="$4"
source "$(dirname "$0")/gui_driving.sh"

lens="-0.22,0.05"
robust_item() { menu_item 130 170 96; }
tracked_view() {  # shot
  shot_due "$1"
  "$view_check" tracked "$work/$1.ppm" $((WX + UX)) $((WY + UY)) "$(cat "$work/$1.due")" \
    $((WX + UX)) $((WY + LY)) --lens "$lens" >"$work/view"
}

build=$(cd "$(dirname "$vistaro")" && pwd)
cd "$build"
# The demo camera's lens as a camera file (rows counted from the top: the
# principal point at the picture centre, 120 from the bottom, is row 119).
focal=$("$view_check" focal)
cat >"$work/lens.yml" <<YAML
%YAML:1.0
---
image_width: 320
image_height: 240
camera_matrix: !!opencv-matrix
   rows: 3
   cols: 3
   dt: d
   data: [ $focal, 0., 160., 0., $focal, 119., 0., 0., 1. ]
distortion_coefficients: !!opencv-matrix
   rows: 1
   cols: 5
   dt: d
   data: [ -0.22, 0.05, 0., 0., 0. ]
YAML
start "$build" --demo --demo-lens "$lens" --camera "$work/lens.yml"
connect_left
connected=$(now)
wait_for_frames 3
for toggle in 1 2 3; do user_toggle $toggle; done
robust_item
settle
# A frame through the lens takes a while to render: the camera delivers a
# few a second, and the lock is found again from each jump.
wait_until $((deadline * 2)) tracked_view tracked
check "through the lens, the overlay lies on the straightened pattern" "[ $? -eq 0 ]"
cat "$work/view"

exit_from_menu
finish "File > Exit"

echo "$failures failed"
[ "$failures" -eq 0 ]
