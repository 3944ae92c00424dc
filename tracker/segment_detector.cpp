#include "tracker/segment_detector.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "geometry/line_model.h"
#include "tracker/cell_fit.h"
#include "tracker/segment_extraction.h"

namespace {

// Reads the detector's copy of the line model, of any length. Returns false
// on a missing file, an unreadable count or a short record.
bool ReadDetectorModel(const char* modelFile, std::vector<LineSegment>* lines) {
  LineModelFile read = ReadLineModelFile(modelFile, std::numeric_limits<int>::max());
  *lines = std::move(read.records);
  return read.complete;
}

}  // namespace

void FreeSegmentDetector() {
  segmentDetector = SegmentDetector{};
}

bool SegmentDetectorReady() {
  return !segmentDetector.candidatePoints.empty();
}

int InitSegmentDetector(int width, int height, int cellWidth, int cellHeight,
                        const char* modelFile) {
  FreeSegmentDetector();
  SegmentDetector& det = segmentDetector;
  // The mirror border rule of the edge filter needs three rows and columns.
  if (width < 3 || height < 3 || cellWidth < 1 || cellHeight < 1) return 0;

  det.imageWidth = width;
  det.imageHeight = height;
  det.smoothBuffer.assign(static_cast<size_t>(width) * 6, 0);

  std::vector<LineSegment> model;
  if (!ReadDetectorModel(modelFile, &model)) return 0;
  det.detectorModelLines = std::move(model);
  det.detectorModelLineCount = static_cast<int>(det.detectorModelLines.size());

  det.cellWidth = cellWidth;
  det.cellHeight = cellHeight;
  det.cellsAcross = width / cellWidth;
  det.cellsDown = height / cellHeight;
  const size_t cellCount = static_cast<size_t>(det.cellsAcross) * det.cellsDown;
  // A candidate may hold two full rows (or columns) of cells.
  det.candidateCapacity = 2 * std::max(width * cellHeight, cellWidth * height);
  det.candidatePoints.assign(static_cast<size_t>(kCandidateCount) * det.candidateCapacity,
                             Point2D{});
  det.candidateWeights.assign(static_cast<size_t>(kCandidateCount) * det.candidateCapacity, 0);
  det.cellLabels.assign(cellCount, 0);
  det.labelCellCounts.assign(cellCount + 1, 0);
  det.labelCandidates.assign(cellCount + 1, -1);
  return 1;
}

int DetectSegments(const uint8_t* edgeImage, float minElongation, LineSegment* segments,
                   float cosScale) {
  if (!SegmentDetectorReady()) return 0;
  SegmentDetector& det = segmentDetector;
  det.cosThreshold = 0.997f * cosScale;
  std::fill(det.labelCellCounts.begin(), det.labelCellCounts.end(), 0);
  std::fill(det.cellLabels.begin(), det.cellLabels.begin() + det.cellsAcross, 0);

  const int cw = det.cellWidth;
  const int ch = det.cellHeight;
  const int across = det.cellsAcross;
  int nextLabel = 1;
  for (int y = ch; y < det.imageHeight - ch; y += ch) {
    int32_t* labels = det.cellLabels.data() + (y / ch) * across;
    const int32_t* labelsAbove = labels - across;  // previous cell row, already final
    labels[0] = 0;
    for (int x = cw; x < det.imageWidth - cw; x += cw) {
      const int m = x / cw;
      float vx = 0.0f;
      float vy = 0.0f;
      if (!FitCellDirection(edgeImage, x, y, minElongation, &vx, &vy)) {
        labels[m] = 0;
        continue;
      }
      // A neighbour is joined when the two cells together keep this cell's
      // direction. The upper diagonals are tried only on the side the
      // direction leans to.
      const auto agrees = [&](int label, int xB, int yB) {
        if (label == 0) return false;
        float vx2 = 0.0f;
        float vy2 = 0.0f;
        return FitCellPairDirection(edgeImage, x, y, xB, yB, minElongation, &vx2, &vy2) &&
               vx * vx2 + vy * vy2 > det.cosThreshold;
      };
      int label = 0;
      if (vx >= 0.0f && agrees(labelsAbove[m - 1], x - cw, y - ch)) {
        label = labelsAbove[m - 1];
      } else if (agrees(labelsAbove[m], x, y - ch)) {
        label = labelsAbove[m];
      } else if (vx <= 0.0f && agrees(labelsAbove[m + 1], x + cw, y - ch)) {
        label = labelsAbove[m + 1];
      } else if (agrees(labels[m - 1], x - cw, y)) {
        label = labels[m - 1];
      } else {
        label = nextLabel++;
      }
      labels[m] = label;
      ++det.labelCellCounts[label];
    }
    labels[across - 1] = 0;
  }

  if (nextLabel < 5) return 0;
  return ExtractSegments(edgeImage, nextLabel, segments);
}
