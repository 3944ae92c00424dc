/*
 * Finds the main direction of the edge pixels in one or two cells, with each pixel weighted by its
 * edge value. Both entry points pass their cells to FitCells, which sums the weights and the mean,
 * then the scatter about that mean, and takes the direction from the 2x2 scatter matrix. Image
 * width and cell size come from the shared segmentDetector, so edgeImage must have that width.
 */
#include "tracker/cell_fit.h"

#include <cmath>

#include "tracker/segment_detector.h"

namespace {

struct CellRect {
  int x0;
  int y0;
};

// Integer first moments over the cells, then single-precision scatter about
// the mean, visiting the cells in order and each row by row.
int FitCells(const uint8_t* edgeImage, const CellRect* cells, int cellCount, int minTotal,
             float minElongation, float* vx, float* vy) {
  const SegmentDetector& det = segmentDetector;
  const int width = det.imageWidth;
  const int cw = det.cellWidth;
  const int ch = det.cellHeight;

  int total = 0;
  int sx = 0;
  int sy = 0;
  for (int c = 0; c < cellCount; ++c) {
    for (int y = cells[c].y0; y < cells[c].y0 + ch; ++y) {
      const uint8_t* row = edgeImage + y * width;
      for (int x = cells[c].x0; x < cells[c].x0 + cw; ++x) {
        const int v = row[x];
        if (v == 0) continue;
        total += v;
        sx += v * x;
        sy += v * y;
      }
    }
  }
  // The zero test matters for cell pairs, whose minimum is 0: it keeps the mean below from
  // dividing by zero.
  if (total < minTotal || total == 0) return 0;

  const float mx = static_cast<float>(sx) / static_cast<float>(total);
  const float my = static_cast<float>(sy) / static_cast<float>(total);
  float sxx = 0.0f;
  float sxy = 0.0f;
  float syy = 0.0f;
  for (int c = 0; c < cellCount; ++c) {
    for (int y = cells[c].y0; y < cells[c].y0 + ch; ++y) {
      const uint8_t* row = edgeImage + y * width;
      const float dy = static_cast<float>(y) - my;
      for (int x = cells[c].x0; x < cells[c].x0 + cw; ++x) {
        const int v = row[x];
        if (v == 0) continue;
        const float w = static_cast<float>(v);
        const float dx = static_cast<float>(x) - mx;
        sxx += w * dx * dx;
        sxy += w * dx * dy;
        syy += w * dy * dy;
      }
    }
  }

  const float d = sxx - syy;
  const float disc = d * d + 4.0f * sxy * sxy;
  // Equal scatter in all directions, as for a single pixel, has no main direction.
  if (disc < 1e-8f) return 0;
  // With sxx = 9, syy = 1 and sxy = 0, r is 8 and the sides compare 2 * minElongation with 18, so
  // a cloud 9 times longer than wide just passes at 9.
  const float r = std::sqrt(disc);
  // sxx + syy -/+ r are twice the scatter matrix's eigenvalues.
  if (minElongation * (sxx + syy - r) > sxx + syy + r) return 0;

  // Scatter along an axis is handled apart, as the general case divides by sxy.
  if (sxx < 1e-8f) {
    *vx = 0.0f;
    *vy = 1.0f;
  } else if (syy < 1e-8f) {
    *vx = 1.0f;
    *vy = 0.0f;
  } else if (std::fabs(sxy) < 1e-8f) {
    *vx = d > 0.0f ? 1.0f : 0.0f;
    *vy = d > 0.0f ? 0.0f : 1.0f;
  } else {
    // a is vx / vy, which leaves vy positive: sxx = syy = 2 and sxy = -1 give r = 2, a = -1 and
    // about (-0.71, 0.71).
    const float a = (d + r) / (2.0f * sxy);
    *vy = 1.0f / std::sqrt(a * a + 1.0f);
    *vx = a * *vy;
  }
  return 1;
}

}  // namespace

int FitCellDirection(const uint8_t* edgeImage, int x0, int y0, float minElongation, float* vx,
                     float* vy) {
  const CellRect cell{x0, y0};
  return FitCells(edgeImage, &cell, 1, 5, minElongation, vx, vy);
}

int FitCellPairDirection(const uint8_t* edgeImage, int xA, int yA, int xB, int yB,
                         float minElongation, float* vx, float* vy) {
  const CellRect cells[2] = {{xA, yA}, {xB, yB}};
  return FitCells(edgeImage, cells, 2, 0, minElongation, vx, vy);
}
