/*
 * Turns the detector's labelled cells into fitted straight segments. The pixels of each label kept
 * are gathered into its own fixed block of segmentDetector's shared buffers, and a line is fitted
 * to each block. Blocks whose segments lie on one line are then joined and refitted until nothing
 * changes, and short results are dropped. The cell labels and their counts must already be filled
 * in, and cosThreshold set, for the same edge picture.
 */
#include "tracker/segment_extraction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tracker/line_fit.h"
#include "tracker/segment_detector.h"

namespace {

Point2D* CandidatePoints(int k) {
  return segmentDetector.candidatePoints.data() +
         static_cast<size_t>(k) * segmentDetector.candidateCapacity;
}

uint8_t* CandidateWeights(int k) {
  return segmentDetector.candidateWeights.data() +
         static_cast<size_t>(k) * segmentDetector.candidateCapacity;
}

void FitCandidate(int k, LineSegment* segment) {
  FitSegmentToPixels(CandidatePoints(k), CandidateWeights(k),
                     segmentDetector.candidatePointCounts[k], segment);
}

}  // namespace

void CollectCellPixels(const uint8_t* edgeImage, int x0, int y0, int candidate) {
  SegmentDetector& det = segmentDetector;
  Point2D* points = CandidatePoints(candidate);
  uint8_t* weights = CandidateWeights(candidate);
  // A reference, so the shared count grows with each pixel and a later cell of the same label
  // continues where this one stopped.
  int& count = det.candidatePointCounts[candidate];
  for (int y = y0; y < y0 + det.cellHeight; ++y) {
    const uint8_t* row = edgeImage + y * det.imageWidth;
    for (int x = x0; x < x0 + det.cellWidth; ++x) {
      const uint8_t v = row[x];
      if (v == 0) continue;
      if (count == det.candidateCapacity) return;
      points[count].x = static_cast<float>(x);
      points[count].y = static_cast<float>(y);
      weights[count] = v;
      ++count;
    }
  }
}

// Compares squared cosines, which needs no root and accepts either sense of direction. With
// threshold 0.997 (about 4.4 degrees) and direction (1, 0), the vector (100, 7) passes, as 10000
// >= 9988.8, but (100, 8) fails, as 10000 < 10003.7.
int IsCollinear(const float direction[2], const float midpoint[2], const LineSegment& segment) {
  const float t = segmentDetector.cosThreshold;
  const float e[3][2] = {{segment.x2 - segment.x1, segment.y2 - segment.y1},
                         {segment.x1 - midpoint[0], segment.y1 - midpoint[1]},
                         {segment.x2 - midpoint[0], segment.y2 - midpoint[1]}};
  for (const auto& v : e) {
    const float dot = v[0] * direction[0] + v[1] * direction[1];
    // Written as a negated >= so that a NaN, as from a direction of zero length, counts as not
    // collinear.
    if (!(dot * dot >= t * t * (v[0] * v[0] + v[1] * v[1]))) return 0;
  }
  return 1;
}

int CollectLabelCandidates(const uint8_t* edgeImage, int labelEnd) {
  SegmentDetector& det = segmentDetector;
  int* counts = det.candidatePointCounts;

  // One candidate per label spanning two cells or more, in label order. The
  // cells are visited once, row by row from cell row 1 and column 1, which
  // appends each label's cells in the same order as a scan of the grid per
  // label would; a label takes no more cells than it counted.
  int* const labelCandidate = det.labelCandidates.data();
  int n = 0;
  for (int label = 0; label < labelEnd; ++label) {
    labelCandidate[label] = -1;
    // Labels left out keep -1, which the cell scan below relies on to skip their cells.
    if (det.labelCellCounts[label] <= 1 || n == kCandidateCount) continue;
    labelCandidate[label] = n;
    counts[n] = 0;
    ++n;
  }
  if (n == 0) return 0;

  uint8_t collectedCells[kCandidateCount] = {};
  for (int row = 1; row < det.cellsDown; ++row) {
    for (int col = 1; col <= det.cellsAcross - 2; ++col) {
      const int label = det.cellLabels[row * det.cellsAcross + col];
      if (label <= 0 || label >= labelEnd) continue;
      const int k = labelCandidate[label];
      if (k < 0 || collectedCells[k] == det.labelCellCounts[label]) continue;
      CollectCellPixels(edgeImage, col * det.cellWidth, row * det.cellHeight, k);
      ++collectedCells[k];
    }
  }
  return n;
}

int ExtractSegments(const uint8_t* edgeImage, int labelEnd, LineSegment* segments) {
  SegmentDetector& det = segmentDetector;
  int* counts = det.candidatePointCounts;
  const int n = CollectLabelCandidates(edgeImage, labelEnd);
  if (n == 0) return 0;
  // Every candidate is written here before merging and filtering, so `segments` needs room for all
  // n, up to kCandidateCount, however few are kept.
  for (int k = 0; k < n; ++k)
    FitCandidate(k, &segments[k]);

  // Merge: whole passes until one merges nothing. Segment i's direction and
  // midpoint are taken once per pass, before its first merge.
  bool merged = true;
  // This ends because a pass that merges empties at least one candidate, and emptied ones are
  // never filled again.
  while (merged) {
    merged = false;
    for (int i = 0; i < n - 1; ++i) {
      if (counts[i] == 0) continue;
      const LineSegment& si = segments[i];
      const float dx = si.x2 - si.x1;
      const float dy = si.y2 - si.y1;
      const float length = std::sqrt(dx * dx + dy * dy);
      const float direction[2] = {dx / length, dy / length};
      const float midpoint[2] = {(si.x1 + si.x2) * 0.5f, (si.y1 + si.y2) * 0.5f};
      bool mergedIntoI = false;
      for (int j = i + 1; j < n; ++j) {
        if (counts[j] == 0 || !IsCollinear(direction, midpoint, segments[j])) continue;
        // Candidate blocks lie back to back, so going past the capacity would write into the next
        // candidate's pixels.
        if (counts[i] + counts[j] > det.candidateCapacity) continue;
        std::memcpy(CandidatePoints(i) + counts[i], CandidatePoints(j),
                    sizeof(Point2D) * counts[j]);
        std::memcpy(CandidateWeights(i) + counts[i], CandidateWeights(j), counts[j]);
        counts[i] += counts[j];
        // A zero count marks j as absorbed, and later passes and the final packing skip it.
        counts[j] = 0;
        mergedIntoI = true;
      }
      if (mergedIntoI) {
        // Refitted only after all j are tried. The new direction may reach segments already passed
        // over, hence another pass.
        FitCandidate(i, &segments[i]);
        merged = true;
      }
    }
  }

  // Keep segments longer than a cell diagonal, packed in their order.
  const float minLength2 =
      static_cast<float>(det.cellWidth * det.cellWidth + det.cellHeight * det.cellHeight);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (counts[i] == 0) continue;
    const float dx = segments[i].x2 - segments[i].x1;
    const float dy = segments[i].y2 - segments[i].y1;
    // Packing in place is sound because kept never exceeds i. With 8x8 cells the limit is 128, so
    // a segment must be longer than about 11.3 pixels.
    if (dx * dx + dy * dy > minLength2) segments[kept++] = segments[i];
  }
  return kept;
}
