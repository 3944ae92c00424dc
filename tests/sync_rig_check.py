"""Checks vistaro-sync's JSON report of a pair recorded by vistaro-demo-record
against the recorder's truth file. Prints the figures, exits 1 on a miss.

  sync_rig_check.py REPORT.json TRUTH.csv RATE_LEFT RATE_RIGHT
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
failures = 0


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
    fps = s["capture_fps"]
    check(f"{side}: capture rate {fps:.3f} fps, true {rates[side]:g}, within 1%",
          abs(fps - rates[side]) <= 0.01 * rates[side])
    # Camera frames missing from the file: lost by the camera or passed over
    # by the frame loop while it waited for the other side.
    frames = [int(truth[side][i]["camera_frame"]) for i in range(len(numbers))]
    missing = sum(max(0, b - a - 1) for a, b in zip(frames, frames[1:]))
    check(f"{side}: {s['dropped_frames']} dropped frames found, {missing} true", s["dropped_frames"] == missing)
    repeats = sum(1 for a, b in zip(frames, frames[1:]) if a == b)
    check(f"{side}: {len(s['duplicated_frames'])} duplicated frames found, {repeats} true",
          len(s["duplicated_frames"]) == repeats)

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
median = report["pairing"]["median_ms"]
true_median = statistics.median(true_offsets)
check(f"median offset {median:.1f} ms, true {true_median:.1f} ms, within one counter step (20 ms)",
      abs(median - true_median) <= 20)
errors.sort()
print(f"per-pair offset error: median {statistics.median(errors):.2f} ms, "
      f"5%..95% {errors[len(errors) // 20]:.2f}..{errors[len(errors) * 19 // 20]:.2f} ms")
sys.exit(1 if failures else 0)
