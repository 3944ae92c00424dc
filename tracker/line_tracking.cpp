/*
 * Refits segments to a new frame in three passes over the detector's shared work arrays. The first
 * derives a search box and distance tolerance per segment, the second scans the boxes' union once
 * and hands each edge pixel to its sole claimant, and the third fits each collected cloud. Fitting
 * waits until the scan ends because it overwrites the endpoints that the claim test reads.
 */
#include "tracker/line_tracking.h"

#include <algorithm>

#include "tracker/line_fit.h"
#include "tracker/segment_detector.h"

void TrackSegments(const uint8_t* edgeImage, int count, LineSegment* segments, int margin) {
  if (count <= 0 || !SegmentDetectorReady()) return;
  SegmentDetector& det = segmentDetector;
  count = std::min(count, kCandidateCount);
  const float fmargin = static_cast<float>(margin);
  const float margin2 = fmargin * fmargin;

  float unionMinX = static_cast<float>(det.imageWidth);
  float unionMinY = static_cast<float>(det.imageHeight);
  float unionMaxX = 0.0f;
  float unionMaxY = 0.0f;
  for (int i = 0; i < count; ++i) {
    det.candidatePointCounts[i] = 0;
    const LineSegment& s = segments[i];
    float* box = det.trackBoxes[i];
    box[0] = std::min(s.x1, s.x2) - fmargin;
    box[1] = std::min(s.y1, s.y2) - fmargin;
    box[2] = std::max(s.x1, s.x2) + fmargin;
    box[3] = std::max(s.y1, s.y2) + fmargin;
    const float dx = s.x2 - s.x1;
    const float dy = s.y2 - s.y1;
    // Squared length times squared margin lets the scan compare distances without a root or
    // division. From (10, 20) to (40, 60) with margin 3 this is 2500 * 9 = 22500, so |cross| may
    // reach 150, or 3 pixels times length 50. A zero-length segment gets 0 but its cross is also
    // 0, so its box alone decides.
    det.trackTolerances[i] = (dx * dx + dy * dy) * margin2;
    if (box[0] < unionMinX) unionMinX = box[0];
    if (box[1] < unionMinY) unionMinY = box[1];
    if (box[2] > unionMaxX) unionMaxX = box[2];
    if (box[3] > unionMaxY) unionMaxY = box[3];
  }

  // Boxes wholly outside the picture leave a start beyond its end, so nothing is scanned.
  const int x0 = static_cast<int>(std::max(unionMinX, 1.0f));
  const int x1 = static_cast<int>(std::min(unionMaxX, static_cast<float>(det.imageWidth - 1)));
  const int y0 = static_cast<int>(std::max(unionMinY, 1.0f));
  const int y1 = static_cast<int>(std::min(unionMaxY, static_cast<float>(det.imageHeight - 1)));

  for (int y = y0; y <= y1; ++y) {
    const float fy = static_cast<float>(y);
    const uint8_t* row = edgeImage + y * det.imageWidth;
    for (int x = x0; x <= x1; ++x) {
      const uint8_t v = row[x];
      if (v == 0) continue;
      const float fx = static_cast<float>(x);
      int claimant = -1;
      int claims = 0;
      for (int j = 0; j < count && claims < 2; ++j) {
        const float* box = det.trackBoxes[j];
        if (!(box[0] < fx && fx < box[2] && box[1] < fy && fy < box[3])) continue;
        const LineSegment& s = segments[j];
        const float cross = (s.x2 - s.x1) * (fy - s.y1) - (fx - s.x1) * (s.y2 - s.y1);
        if (cross * cross <= det.trackTolerances[j]) {
          claimant = j;
          ++claims;
        }
      }
      if (claims != 1) continue;
      int& n = det.candidatePointCounts[claimant];
      // Once a list is full, pixels later in row order are dropped, though they still count as
      // claims.
      if (n == det.candidateCapacity) continue;
      const size_t slot = static_cast<size_t>(claimant) * det.candidateCapacity + n;
      det.candidatePoints[slot].x = fx;
      det.candidatePoints[slot].y = fy;
      det.candidateWeights[slot] = v;
      ++n;
    }
  }

  for (int i = 0; i < count; ++i) {
    const int n = det.candidatePointCounts[i];
    // A single pixel would collapse the segment to a point, so the old endpoints stay.
    if (n <= 1) {
      segments[i].tracked = 0;
      continue;
    }
    const size_t base = static_cast<size_t>(i) * det.candidateCapacity;
    FitSegmentToPixels(&det.candidatePoints[base], &det.candidateWeights[base], n, &segments[i]);
    segments[i].tracked = 1;
  }
}
