/*
 * Computes grey values, smoothed values and a thresholded Laplacian one pixel at a time, and
 * collects the pixels of labelled cells with a plain grid scan. The picture functions work only on
 * the caller's buffers: a grey image goes into the edge step, which smooths the whole picture
 * before it takes differences. The collection works on the global segmentDetector instead, so cell
 * labels, cell counts and cell sizes must be in place before it runs.
 */
#include "tests/tracker/reference_pipeline.h"

#include <cmath>
#include <cstring>

#include "tracker/line_fit.h"
#include "tracker/segment_detector.h"
#include "tracker/segment_extraction.h"

void ReferenceGrayImage(uint8_t* gray, const uint8_t* rgb, int width, int height) {
  const float wr = 0.2126f;
  const float wg = 0.7152f;
  const float wb = 0.0722f;
  for (int i = 0; i < width * height; ++i) {
    const double v = static_cast<double>(wr) * (255 - rgb[3 * i]) +
                     static_cast<double>(wg) * (255 - rgb[3 * i + 1]) +
                     static_cast<double>(wb) * (255 - rgb[3 * i + 2]);
    gray[i] = static_cast<uint8_t>(std::floor(v));
  }
}

namespace {
// Reflects about the border pixel without repeating it: -1 becomes 1 and n becomes n - 2. It
// serves one step outside only, and needs n of at least 2.
int Mirror(int i, int n) {
  if (i < 0) return 1;
  if (i >= n) return n - 2;
  return i;
}
}  // namespace

int32_t ReferenceSmooth(const uint8_t* gray, int width, int height, int x, int y) {
  static const int k[3] = {1, 2, 1};
  int32_t s = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      s += k[dx + 1] * k[dy + 1] * gray[Mirror(y + dy, height) * width + Mirror(x + dx, width)];
    }
  }
  return s;
}

void ReferenceEdgeImage(const uint8_t* gray, int width, int height, int threshold, uint8_t* edge) {
  std::vector<int32_t> s(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      s[y * width + x] = ReferenceSmooth(gray, width, height, x, y);
  }
  std::memset(edge, 0, static_cast<size_t>(width) * height);
  for (int y = 1; y <= height - 2; ++y) {
    for (int x = 1; x <= width - 2; ++x) {
      const int32_t l = 4 * s[y * width + x] - s[y * width + x - 1] - s[y * width + x + 1] -
                        s[(y - 1) * width + x] - s[(y + 1) * width + x];
      // The smoothing weights sum to 16, hence the factor on both sides. Grey values of 255 give l
      // at most 16 * 255, so the quotient fits a byte.
      edge[y * width + x] = l < 16 * threshold ? 0 : static_cast<uint8_t>(l / 16);
    }
  }
}

int ReferenceCollectCandidates(const uint8_t* edgeImage, int labelEnd) {
  SegmentDetector& det = segmentDetector;
  int n = 0;
  for (int label = 0; label < labelEnd && n < kCandidateCount; ++label) {
    if (det.labelCellCounts[label] <= 1) continue;
    // n advances only for labels that are kept, so candidate indices have no gaps.
    det.candidatePointCounts[n] = 0;
    int collected = 0;
    for (int row = 1; row < det.cellsDown && collected < det.labelCellCounts[label]; ++row) {
      for (int col = 1; col <= det.cellsAcross - 2; ++col) {
        if (det.cellLabels[row * det.cellsAcross + col] != label) continue;
        CollectCellPixels(edgeImage, col * det.cellWidth, row * det.cellHeight, n);
        if (++collected == det.labelCellCounts[label]) break;
      }
    }
    ++n;
  }
  return n;
}
