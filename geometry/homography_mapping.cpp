/*
 * Carries segments and a regular grid from the model plane into the picture, sending each point
 * through one shared projective mapping with the matrix stored row by row.
 */
#include "geometry/homography_mapping.h"

namespace {

void MapPoint(const Homography& h, float x, float y, float* u, float* v) {
  const float w = h.h[6] * x + h.h[7] * y + h.h[8];
  *u = (h.h[0] * x + h.h[1] * y + h.h[2]) / w;
  *v = (h.h[3] * x + h.h[4] * y + h.h[5]) / w;
}

// Grid step; a single row or column has no step to take.
float GridStep(float low, float high, int n) {
  // n points span n - 1 gaps: 0 to 10 with n = 5 gives 2.5.
  return n > 1 ? (high - low) / static_cast<float>(n - 1) : 0.0f;
}

}  // namespace

void MapSegments(int count, LineSegment* out, const LineSegment* in, const Homography& h) {
  for (int i = 0; i < count; ++i) {
    // Read the whole segment first so that mapping in place stays correct.
    const LineSegment segment = in[i];
    MapPoint(h, segment.x1, segment.y1, &out[i].x1, &out[i].y1);
    MapPoint(h, segment.x2, segment.y2, &out[i].x2, &out[i].y2);
  }
}

void BuildCalibrationGrid(float minX, float minY, float maxX, float maxY, const Homography& h,
                          int nx, int ny, Point2D* modelGrid, Point2D* imageGrid) {
  const float dx = GridStep(minX, maxX, nx);
  const float dy = GridStep(minY, maxY, ny);
  // k runs on across columns, so with ny = 3 the point i = 1, j = 2 lands at 5.
  int k = 0;
  float x = minX;
  for (int i = 0; i < nx; ++i) {
    // Restarting at minY keeps rounding from building up across columns.
    float y = minY;
    for (int j = 0; j < ny; ++j) {
      modelGrid[k].x = x;
      modelGrid[k].y = y;
      modelGrid[k].flag = 1;
      MapPoint(h, x, y, &imageGrid[k].x, &imageGrid[k].y);
      imageGrid[k].flag = 1;
      ++k;
      y += dy;
    }
    x += dx;
  }
}
