#!/usr/bin/env bash
# Damaged and unsuitable video files given to the batch tracker
# (`vistaro-track --input`) and to the program as a camera (`vistaro --video`):
# each gets a message naming the file and its fault and exit status 2, at
# once, with no output file; a file that only claims odd sizes in its headers
# plays. Runs in an X server (the program needs one before it looks at files).
set -u
track="$1"
vistaro="$2"
model="$3"
source "$(dirname "$0")/gui_driving.sh"
cd "$work"
ff() { ffmpeg -v error -y "$@"; }

# The fixtures: one second of a 320 x 240 test picture, and what goes wrong
# with such files.
ff -f lavfi -i testsrc=size=320x240:rate=15 -t 1 -c:v mjpeg good.avi
head -c 12000 good.avi >truncated.avi         # cut short after its first frame
: >empty.avi                                  # zero length
echo "not a video" >text.avi                  # no container at all
ff -f lavfi -i sine=d=0.5 -c:a pcm_s16le audio.avi  # a container with no video
# An AVI whose codec FFmpeg has no decoder for.
python3 -c "import sys; d = open('good.avi', 'rb').read(); open('codec.avi', 'wb').write(d.replace(b'MJPG', b'ZZZZ'))"
# Headers that claim 60000 x 60000 over frames of 320 x 240.
python3 - <<'EOF'
import struct
d = bytearray(open('good.avi', 'rb').read())
a = d.find(b'avih'); struct.pack_into('<II', d, a + 40, 60000, 60000)
s = d.find(b'strf'); struct.pack_into('<ii', d, s + 12, 60000, 60000)
open('claims.avi', 'wb').write(d)
EOF
ff -f lavfi -i color=gray:size=8200x16:rate=15 -frames:v 2 -c:v mjpeg -pix_fmt yuvj420p wide.avi
# Frames of two sizes: three of 320 x 240, then three of 640 x 480.
ff -f lavfi -i testsrc=size=320x240:rate=15 -frames:v 3 p%d.jpg
ff -f lavfi -i testsrc=size=640x480:rate=15 -frames:v 3 -start_number 4 p%d.jpg
ff -framerate 15 -i p%d.jpg -c:v copy sizes.avi

# file | what vistaro-track says | what vistaro says when the file is a camera
# ("plays": the file is taken; its faults are met while it plays).
while IFS='|' read -r file track_says vistaro_says; do
  timeout 30 "$track" --input "$file" --model "$model" --output "$file.jsonl" >/dev/null 2>track.err
  status=$?
  if [ "$track_says" = plays ]; then
    check "vistaro-track --input $file: exits 0 and writes its frames" "[ $status -eq 0 ] && [ -s '$file.jsonl' ]"
  else
    check "vistaro-track --input $file: exit 2 (was $status), '$file: $track_says', no output ($(head -c 200 track.err))" \
      "[ $status -eq 2 ] && grep -qF '$file: $track_says' track.err && [ ! -e '$file.jsonl' ]"
  fi
  [ "$vistaro_says" = plays ] && continue
  timeout 30 "$vistaro" --video "$file" >/dev/null 2>vistaro.err
  status=$?
  check "vistaro --video $file: exit 2 (was $status), '$file: $vistaro_says' ($(head -c 200 vistaro.err))" \
    "[ $status -eq 2 ] && grep -qF '$file: $vistaro_says' vistaro.err"
done <<'EOF'
truncated.avi|cannot read: corrupt packet|plays
empty.avi|cannot open: Invalid data found when processing input|cannot open: Invalid data found when processing input
text.avi|cannot open: Invalid data found when processing input|cannot open: Invalid data found when processing input
audio.avi|no video stream|no video stream
codec.avi|no decoder for its video (codec tag ZZZZ)|no decoder for its video (codec tag ZZZZ)
claims.avi|plays|plays
wide.avi|frame is 8200x16, the tracker needs 320x240|frames of 8200 x 16 are too large for a capture device (at most 8192 x 8192)
sizes.avi|frame is 640x480, the tracker needs 320x240|plays
missing.avi|cannot open: No such file or directory|cannot open: No such file or directory
EOF

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
