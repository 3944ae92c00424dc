#include "tracker/candidate_labellings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tracker/segment_detector.h"

namespace {

constexpr double kAxis = 1e-5;

enum Orientation : uint8_t { kHorizontal, kVertical, kOblique };

// The collection in progress: the search's callback has no context pointer.
CandidateLabellings* collecting = nullptr;
uint8_t modelOrientation[kMaxSearchModelLines];
float bestLength = 0;
bool haveBest = false;

int CollectLabelling(uint8_t* bestLabels, int n, const LineSegment* segments, int,
                     const LineSegment*, const uint8_t* assignment) {
  int horizontal = 0, vertical = 0;
  float score = 0;
  for (int i = 0; i < n; ++i) {
    if (assignment[i] == kNoModelLine) continue;
    const float dx = segments[i].x2 - segments[i].x1;
    const float dy = segments[i].y2 - segments[i].y1;
    score = dx * dx + dy * dy + score;
    horizontal += modelOrientation[assignment[i]] == kHorizontal;
    vertical += modelOrientation[assignment[i]] == kVertical;
  }
  // The search reorders by the labels left in bestLabels: the longest, as
  // the exact lock would have them.
  if (!haveBest || score > bestLength) {
    bestLength = score;
    haveBest = true;
    std::memcpy(bestLabels, assignment, n);
  }
  if (horizontal < 2 || vertical < 2) return 0;
  CandidateLabellings& set = *collecting;
  int slot = set.count;
  if (set.count == kMaxCandidateLabellings) {
    slot = 0;
    for (int k = 1; k < set.count; ++k)
      if (set.items[k].lengthScore < set.items[slot].lengthScore) slot = k;
    if (!(score > set.items[slot].lengthScore)) return 0;
  } else {
    ++set.count;
  }
  std::memcpy(set.items[slot].assignment, assignment, n);
  set.items[slot].lengthScore = score;
  return 0;
}

bool Crossing(double ax1, double ay1, double ax2, double ay2, double bx1, double by1, double bx2,
              double by2, double* x, double* y) {
  const double a1 = ay2 - ay1, b1 = ax1 - ax2, c1 = ax2 * ay1 - ax1 * ay2;
  const double a2 = by2 - by1, b2 = bx1 - bx2, c2 = bx2 * by1 - bx1 * by2;
  const double det = a1 * b2 - a2 * b1;
  const double scale = std::hypot(a1, b1) * std::hypot(a2, b2);
  // Nearly parallel lines cross far away and badly conditioned.
  if (!(std::fabs(det) > 0.05 * scale)) return false;
  *x = (b1 * c2 - b2 * c1) / det;
  *y = (a2 * c1 - a1 * c2) / det;
  return std::isfinite(*x) && std::isfinite(*y);
}

}  // namespace

void CollectCandidateLabellings(LineSegment* segments, int n, uint8_t* labels,
                                CandidateLabellings* out) {
  out->count = 0;
  out->segmentCount = std::min(n, kMaxSearchSegments);
  std::copy(segments, segments + out->segmentCount, out->segments);
  const int m = std::min(segmentDetector.detectorModelLineCount, kMaxSearchModelLines);
  for (int j = 0; j < m; ++j) {
    const LineSegment& l = segmentDetector.detectorModelLines[j];
    modelOrientation[j] = std::fabs(l.y2 - l.y1) < kAxis   ? kHorizontal
                          : std::fabs(l.x2 - l.x1) < kAxis ? kVertical
                                                           : kOblique;
  }
  collecting = out;
  haveBest = false;
  bestLength = 0;
  SearchCorrespondence(labels, n, segments, 1.0f, 1.0f, CollectLabelling);
  collecting = nullptr;
  // Longest first: the order in which they are looked at.
  std::sort(out->items, out->items + out->count,
            [](const CandidateLabelling& a, const CandidateLabelling& b) {
              return a.lengthScore > b.lengthScore;
            });
}

bool LabellingHomography(const CandidateLabellings& set, const CandidateLabelling& labelling,
                         const LineSegment* modelLines, int modelLineCount, int width, int height,
                         PlaneHomography* out) {
  if (modelLineCount < 1) return false;
  double minX = modelLines[0].x1, maxX = minX, minY = modelLines[0].y1, maxY = minY;
  for (int i = 0; i < modelLineCount; ++i) {
    const LineSegment& l = modelLines[i];
    minX = std::min({minX, double(l.x1), double(l.x2)});
    maxX = std::max({maxX, double(l.x1), double(l.x2)});
    minY = std::min({minY, double(l.y1), double(l.y2)});
    maxY = std::max({maxY, double(l.y1), double(l.y2)});
  }
  const double marginX = 0.05 * (maxX - minX), marginY = 0.05 * (maxY - minY);
  constexpr int kMaxCorners = 256;
  double model[2 * kMaxCorners], image[2 * kMaxCorners];
  int corners = 0;
  const int n = set.segmentCount;
  for (int i = 0; i < n && corners < kMaxCorners; ++i) {
    const int a = labelling.assignment[i];
    if (a == kNoModelLine || a >= modelLineCount) continue;
    for (int k = i + 1; k < n && corners < kMaxCorners; ++k) {
      const int b = labelling.assignment[k];
      if (b == kNoModelLine || b >= modelLineCount) continue;
      const LineSegment& ma = modelLines[a];
      const LineSegment& mb = modelLines[b];
      double X, Y;
      if (!Crossing(ma.x1, ma.y1, ma.x2, ma.y2, mb.x1, mb.y1, mb.x2, mb.y2, &X, &Y)) continue;
      if (X < minX - marginX || X > maxX + marginX || Y < minY - marginY || Y > maxY + marginY)
        continue;
      const LineSegment& sa = set.segments[i];
      const LineSegment& sb = set.segments[k];
      double x, y;
      if (!Crossing(sa.x1, sa.y1, sa.x2, sa.y2, sb.x1, sb.y1, sb.x2, sb.y2, &x, &y)) continue;
      if (x < -0.5 * width || x > 1.5 * width || y < -0.5 * height || y > 1.5 * height) continue;
      model[2 * corners] = X;
      model[2 * corners + 1] = Y;
      image[2 * corners] = x;
      image[2 * corners + 1] = y;
      ++corners;
    }
  }
  return corners >= 4 && FitPlaneHomography(corners, model, image, out);
}
