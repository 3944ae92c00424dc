#!/usr/bin/env bash
# vistaro-demo-record: the stereo demo rig recorded without a window. Both
# files hold one frame per loop pass, at the camera's size and in the codec
# asked for; the truth file has a line per recorded frame, and its numbers
# follow the counter at the exposures.
set -u
record=$(realpath "$1")
source_dir=$(realpath "$2")
source "$(dirname "$0")/cli_checks.sh"
# frames width height codec of a recording, as FFmpeg reads it
probe() {
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames,width,height,codec_name -of csv=p=0 "$1" |
    awk -F, '{ print $4, $2, $3, $1 }'
}
lines_of() { awk -F, -v s="$2" 'NR > 1 && $1 == s' "$1" | wc -l; }

cd "$source_dir"  # the model file
for codec in mjpeg ffv1; do
  out="$work/$codec"
  mkdir "$out"
  "$record" --output "$out" --seconds 2 --codec "$codec" --rate-right 25 --offset-right 13 \
    2>"$out/err"
  check "$codec: exits 0" "[ $? -eq 0 ]"
  left=$(probe "$out/left.avi")
  right=$(probe "$out/right.avi")
  frames=$(lines_of "$out/truth.csv" left)
  check "$codec: both files hold the same frames, 320 x 240 ($left / $right)" \
    "[ '${left#* }' = '320 240 $codec' ] && [ '${right#* }' = '320 240 $codec' ] && \
     [ '${left%% *}' = '${right%% *}' ]"
  check "$codec: the truth has a line per recorded frame ($frames)" \
    "[ '$frames' = '${left%% *}' ] && [ \"\$(lines_of '$out/truth.csv' right)\" = '$frames' ]"
  # A pass takes a fresh frame from each camera: about 25 a second, the
  # slower camera's rate (the loop waits for it). Never faster than that; a
  # machine that cannot keep up (over 5% of the right camera's exposures late,
  # or of its frames passed over by a slow loop, as in a sanitizer build under
  # load) may manage fewer.
  late=$(awk -F, 'NR > 1 && $1 == "right" { if ($4 - (13 + $5 * 40) > 5) l++; if (n && $5 - p >= 2) l++; p = $5; n++ }
                  END { print (n > 0 && l > n / 20) ? 1 : 0 }' "$out/truth.csv")
  least=30
  [ "$late" = 1 ] && least=10
  check "$codec: about 25 passes a second (at least $least)" \
    "[ $frames -ge $least ] && [ $frames -le 52 ]"
done

truth="$work/ffv1/truth.csv"
# The counter advances 50 times a second on its own thread: along each
# camera's exposures its number never goes back and rises at about that pace
# (a loaded machine delays the counter's thread and the cameras a little).
check "numbers follow the exposure times" \
  "awk -F, 'NR > 1 { if ((\$1 in first) && \$3 < last[\$1]) bad = 1; if (!(\$1 in first)) { first[\$1] = \$3; t0[\$1] = \$4 }
                     last[\$1] = \$3; t1[\$1] = \$4 }
            END { for (s in first) { pace = (last[s] - first[s]) * 1000 / (t1[s] - t0[s]); if (pace < 35 || pace > 55) bad = 1 }
                  exit bad }' '$truth'"
# The right camera's exposures lie on its own clock: 13 ms + k * 40 ms, never
# early; a starved thread (a sanitizer build) may wake late, but not for
# most frames.
check "right exposures lie on the 25 fps clock, 13 ms phase" \
  "awk -F, 'NR > 1 && \$1 == \"right\" { late = \$4 - (13 + \$5 * 40); if (late < -0.01) early++; if (late > 30) bad++; n++ }
            END { exit !(n > 0 && early == 0 && bad <= n / 2) }' '$truth'"
# Frames of one pass were exposed within about a frame of each other
# (two counts at 25 fps; more on a loaded machine).
check "the two frames of a pass show nearby numbers" \
  "awk -F, 'NR > 1 { n[\$6, \$1] = \$3 } END { for (k in n) { split(k, p, SUBSEP); if (p[2] == \"left\") { d = n[p[1], \"left\"] - n[p[1], \"right\"]; if (d < -10 || d > 10) exit 1 } } }' '$truth'"

# Losses: a lost frame never comes, so the camera's frame index skips it.
mkdir "$work/drop"
"$record" --output "$work/drop" --seconds 2 --drop 0.3 --drop-seed 5 2>/dev/null
check "with --drop 0.3 the cameras skip frames" \
  "awk -F, 'NR > 1 { if ((\$1 in last) && \$5 - last[\$1] >= 2) skips++; last[\$1] = \$5 } END { exit !(skips >= 5) }' '$work/drop/truth.csv'"

for args in "--seconds 1" "--output $work --codec h264" "--output $work --drop 2" \
  "--output $work --drop-seed 1.5" "--output $work --bogus 1"; do
  "$record" $args >/dev/null 2>"$work/err"
  check "'$args' exits 2 with usage" "[ $? -eq 2 ] && grep -q usage '$work/err'"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
