#include "tracker/lock_verification.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMinSamplesToJudge = 4;
constexpr float kMinSupport = 0.65f;       // of all model-line samples
constexpr float kWeakLineSupport = 0.35f;  // a line below this is mostly unseen
constexpr float kMaxAbsence =
    0.2f;  // an absence line edged over this share of its length is a line
// Most of the pattern must be in view to be judged: a pose that puts most of
// the model outside the picture is mostly unverified.
constexpr float kMinInView = 0.75f;
constexpr double kMaxResidual = 1.5;   // pixels, RMS of the refined fit
constexpr double kMinArea = 200.0;     // pixels: a pattern smaller than this is not judged
constexpr double kSupportReach = 1.5;  // pixels along the normal
constexpr double kAbsenceReach = 1.0;

void AddAbsence(AbsenceLines* out, double x1, double y1, double x2, double y2) {
  if (out->count == kMaxAbsenceLines) return;
  LineSegment& l = out->lines[out->count++];
  l.x1 = static_cast<float>(x1);
  l.y1 = static_cast<float>(y1);
  l.x2 = static_cast<float>(x2);
  l.y2 = static_cast<float>(y2);
}

// Sorted distinct values, merging those closer than `tolerance`.
int DistinctSorted(double* values, int n, double tolerance) {
  std::sort(values, values + n);
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (kept == 0 || values[i] - values[kept - 1] > tolerance) values[kept++] = values[i];
  return kept;
}

bool ShapeValid(const PlaneHomography& g, const LineSegment* lines, int count) {
  double minX = lines[0].x1, maxX = minX, minY = lines[0].y1, maxY = minY;
  for (int i = 0; i < count; ++i) {
    minX = std::min({minX, double(lines[i].x1), double(lines[i].x2)});
    maxX = std::max({maxX, double(lines[i].x1), double(lines[i].x2)});
    minY = std::min({minY, double(lines[i].y1), double(lines[i].y2)});
    maxY = std::max({maxY, double(lines[i].y1), double(lines[i].y2)});
  }
  const double corners[4][2] = {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
  double p[4][2];
  for (int i = 0; i < 4; ++i)
    if (!MapPlanePoint(g, corners[i][0], corners[i][1], &p[i][0], &p[i][1])) return false;
  // Convex with one orientation, and not vanishingly small.
  double area = 0;
  int positive = 0, negative = 0;
  for (int i = 0; i < 4; ++i) {
    const double* a = p[i];
    const double* b = p[(i + 1) % 4];
    const double* c = p[(i + 2) % 4];
    const double turn = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
    positive += turn > 0;
    negative += turn < 0;
    area += a[0] * b[1] - b[0] * a[1];
  }
  return (positive == 4 || negative == 4) && std::fabs(area) / 2 >= kMinArea;
}

}  // namespace

void BuildAbsenceLines(const LineSegment* modelLines, int modelLineCount, AbsenceLines* out) {
  out->count = 0;
  if (modelLineCount < 1) return;
  double minX = modelLines[0].x1, maxX = minX, minY = modelLines[0].y1, maxY = minY;
  for (int i = 0; i < modelLineCount; ++i) {
    const LineSegment& l = modelLines[i];
    minX = std::min({minX, double(l.x1), double(l.x2)});
    maxX = std::max({maxX, double(l.x1), double(l.x2)});
    minY = std::min({minY, double(l.y1), double(l.y2)});
    maxY = std::max({maxY, double(l.y1), double(l.y2)});
  }
  const double extent = std::max(maxX - minX, maxY - minY);
  const double tolerance = 1e-3 * extent;
  const double minLength = 0.05 * extent;

  // Continuations: a horizontal or vertical line that stops short of the box
  // continues, in the model, as blank paper.
  constexpr double kAxis = 1e-5;
  for (int i = 0; i < modelLineCount; ++i) {
    const LineSegment& l = modelLines[i];
    if (std::fabs(l.y2 - l.y1) < kAxis) {
      const double lo = std::min(l.x1, l.x2), hi = std::max(l.x1, l.x2);
      if (lo - minX > minLength) AddAbsence(out, minX, l.y1, lo, l.y1);
      if (maxX - hi > minLength) AddAbsence(out, hi, l.y1, maxX, l.y1);
    } else if (std::fabs(l.x2 - l.x1) < kAxis) {
      const double lo = std::min(l.y1, l.y2), hi = std::max(l.y1, l.y2);
      if (lo - minY > minLength) AddAbsence(out, l.x1, minY, l.x1, lo);
      if (maxY - hi > minLength) AddAbsence(out, l.x1, hi, l.x1, maxY);
    }
  }
  // Mid-lines between neighbouring parallel lines.
  double ys[kMaxSegments], xs[kMaxSegments];
  int ny = 0, nx = 0;
  for (int i = 0; i < modelLineCount; ++i) {
    const LineSegment& l = modelLines[i];
    if (std::fabs(l.y2 - l.y1) < kAxis) ys[ny++] = l.y1;
    if (std::fabs(l.x2 - l.x1) < kAxis) xs[nx++] = l.x1;
  }
  ny = DistinctSorted(ys, ny, tolerance);
  nx = DistinctSorted(xs, nx, tolerance);
  for (int i = 0; i + 1 < ny; ++i)
    if (ys[i + 1] - ys[i] > 2 * minLength) {
      const double y = 0.5 * (ys[i] + ys[i + 1]);
      AddAbsence(out, minX, y, maxX, y);
    }
  for (int i = 0; i + 1 < nx; ++i)
    if (xs[i + 1] - xs[i] > 2 * minLength) {
      const double x = 0.5 * (xs[i] + xs[i + 1]);
      AddAbsence(out, x, minY, x, maxY);
    }
}

LockVerification VerifyLock(const PlaneHomography& g, const uint8_t* grayImage, int width,
                            int height, const LineSegment* modelLines, int modelLineCount,
                            const AbsenceLines& absence, double rms, const EdgeSampleSet* fitted,
                            EdgeSampleSet* scratch, const PictureLens* lens) {
  LockVerification v;
  if (modelLineCount < 1) return v;
  v.shapeValid = ShapeValid(g, modelLines, modelLineCount);
  if (!v.shapeValid) return v;

  int placed = 0, inView = 0, found = 0;
  int lineSamples[kMaxSegments] = {};
  int lineFound[kMaxSegments] = {};
  const auto count = [&](const EdgeSample& e, bool hit) {
    ++inView;
    found += hit;
    if (e.line >= 0 && e.line < kMaxSegments) {
      ++lineSamples[e.line];
      lineFound[e.line] += hit;
    }
  };
  SamplePlacement placement;
  if (fitted) {
    placed = fitted->count + fitted->outside;
    for (int i = 0; i < fitted->count; ++i) {
      const EdgeSample& e = fitted->samples[i];
      bool hit = false;
      double x, y;
      if (e.found && MapPlanePoint(g, e.modelX, e.modelY, &x, &y))
        hit = std::fabs(e.nx * (x - e.edgeX) + e.ny * (y - e.edgeY)) <= kSupportReach;
      count(e, hit);
    }
  } else {
    placement.spacing = 5.0;
    placement.clearance = 3.0;
    scratch->count = 0;
    scratch->outside = 0;
    PlaceEdgeSamples(g, modelLines, modelLineCount, 0, modelLines, modelLineCount, width, height,
                     placement, scratch, lens);
    placed = scratch->count + scratch->outside;
    for (int i = 0; i < scratch->count; ++i) {
      const EdgeSample& e = scratch->samples[i];
      count(e, EdgeUnderSample(grayImage, width, height, e, kSupportReach));
    }
  }
  v.inView = placed > 0 ? static_cast<float>(inView) / placed : 0.0f;
  v.support = inView > 0 ? static_cast<float>(found) / inView : 0.0f;
  for (int i = 0; i < modelLineCount; ++i) {
    if (lineSamples[i] < kMinSamplesToJudge) continue;
    ++v.visibleLines;
    if (lineFound[i] < kWeakLineSupport * lineSamples[i]) ++v.weakLines;
  }

  // Absence lines keep well clear of the model's own lines.
  placement.spacing = 8.0;
  placement.clearance = 4.0;
  for (int a = 0; a < absence.count; ++a) {
    scratch->count = 0;
    PlaceEdgeSamples(g, &absence.lines[a], 1, 0, modelLines, modelLineCount, width, height,
                     placement, scratch, lens);
    if (scratch->count < kMinSamplesToJudge) continue;
    // A line along the absence line shows as one long run of ridges; a
    // pen stroke or a hand's outline crossing it, as a few short ones.
    int run = 0, longest = 0;
    for (int i = 0; i < scratch->count; ++i) {
      run = EdgeUnderSample(grayImage, width, height, scratch->samples[i], kAbsenceReach) ? run + 1
                                                                                          : 0;
      longest = std::max(longest, run);
    }
    v.absence = std::max(v.absence, static_cast<float>(longest) / scratch->count);
  }

  v.quality = v.support * (1.0f - v.absence);
  const int allowedWeak = modelLineCount >= 6 ? 1 : 0;
  v.accepted = v.support >= kMinSupport && v.inView >= kMinInView &&
               v.visibleLines >= std::min(4, modelLineCount) && v.weakLines <= allowedWeak &&
               v.absence <= kMaxAbsence && (rms < 0 || rms <= kMaxResidual);
  return v;
}
