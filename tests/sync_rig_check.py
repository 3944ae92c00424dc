"""Checks vistaro-sync's JSON report of a pair recorded by vistaro-demo-record
against the recorder's truth file. Prints the figures, exits 1 on a miss.

  sync_rig_check.py REPORT.json TRUTH.csv RATE_LEFT RATE_RIGHT [OFFSET_LEFT OFFSET_RIGHT]

The rig's cameras read the counter when their thread wakes for a frame; on a
loaded machine a wake can come late, and a frame exposed more than a third of
a period late is no longer where its clock says. The tool numbers frames by
the clock, so each such frame may count as one lost or repeated frame: the
counts must then agree within the number of late frames (on an idle machine
there are none and they must agree exactly). When more than 5% of a side's
frames were late (a sanitizer build, a starved machine), that camera did not
keep the clock it was set to, so its rate, losses and the offset are not
checked; the readings still are.
"""
import csv
import json
import statistics
import sys

report = json.load(open(sys.argv[1]))
truth = {"left": {}, "right": {}}
for row in csv.DictReader(open(sys.argv[2])):
    truth[row["side"]][int(row["index"])] = row
rates = {"left": float(sys.argv[3]), "right": float(sys.argv[4])}
offsets = {"left": float(sys.argv[5]) if len(sys.argv) > 5 else 0.0,
           "right": float(sys.argv[6]) if len(sys.argv) > 6 else 0.0}
failures = 0
punctual = True


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += 0 if ok else 1


for side in ("left", "right"):
    s = report[side]
    numbers = s["numbers"]
    read = [i for i, n in enumerate(numbers) if n is not None]
    wrong = [i for i in read if numbers[i] != int(truth[side][i]["number"])]
    share = len(read) / len(numbers)
    check(f"{side}: {len(read)} of {len(numbers)} frames read ({100 * share:.1f}%), >= 98%", share >= 0.98)
    check(f"{side}: {len(wrong)} wrong readings", not wrong)
    frames = [int(truth[side][i]["camera_frame"]) for i in range(len(numbers))]
    period = 1000 / rates[side]
    late = sum(1 for i in range(len(numbers)) if float(truth[side][i]["exposure_ms"]) -
               (offsets[side] + frames[i] * period) > period / 3)
    if late > 0.05 * len(numbers):
        print(f"skipped: {side}: the rig exposed {late} of {len(numbers)} frames late, so the "
              f"camera did not keep its clock; rate, losses and offset not checked")
        punctual = False
        continue
    fps = s["capture_fps"]
    check(f"{side}: capture rate {fps:.3f} fps, true {rates[side]:g}, within 1%",
          abs(fps - rates[side]) <= 0.01 * rates[side])
    # Camera frames missing from the file: lost by the camera or passed over
    # by the frame loop while it waited for the other side.
    missing = sum(max(0, b - a - 1) for a, b in zip(frames, frames[1:]))
    check(f"{side}: {s['dropped_frames']} dropped frames found, {missing} true "
          f"({late} frames exposed late)", abs(s["dropped_frames"] - missing) <= late)
    repeats = sum(1 for a, b in zip(frames, frames[1:]) if a == b)
    check(f"{side}: {len(s['duplicated_frames'])} duplicated frames found, {repeats} true",
          abs(len(s["duplicated_frames"]) - repeats) <= late)

# The offset of each pair the tool made, against the true exposures of the
# same two frames.
errors = []
true_offsets = []
for p in report["pairs"]:
    if p["right_frame"] is None or p["offset_ms"] is None:
        continue
    t = float(truth["right"][p["right_frame"]]["exposure_ms"]) - float(
        truth["left"][p["left_frame"]]["exposure_ms"])
    true_offsets.append(t)
    errors.append(p["offset_ms"] - t)
if not punctual:
    sys.exit(1 if failures else 0)
median = report["pairing"]["median_ms"]
true_median = statistics.median(true_offsets)
check(f"median offset {median:.1f} ms, true {true_median:.1f} ms, within one counter step (20 ms)",
      abs(median - true_median) <= 20)
errors.sort()
print(f"per-pair offset error: median {statistics.median(errors):.2f} ms, "
      f"5%..95% {errors[len(errors) // 20]:.2f}..{errors[len(errors) * 19 // 20]:.2f} ms")
sys.exit(1 if failures else 0)
