/*
 * Flattens point pairs into interleaved x, y arrays for the shared homography fit, and intersects
 * lines in parametric form.
 */
#include "counter/counter_homography.h"

#include <cmath>

bool FitPlaneHomography(const std::vector<PlanePoint>& from, const std::vector<PlanePoint>& to,
                        PlaneHomography* homography) {
  if (from.size() < 4 || from.size() != to.size()) return false;
  std::vector<double> model, image;
  for (size_t i = 0; i < from.size(); ++i) {
    model.insert(model.end(), {from[i].x, from[i].y});
    image.insert(image.end(), {to[i].x, to[i].y});
  }
  return FitPlaneHomography(static_cast<int>(from.size()), model.data(), image.data(), homography);
}

bool CrossingOfLines(PlanePoint a1, PlanePoint a2, PlanePoint b1, PlanePoint b2, PlanePoint* at) {
  const double dax = a2.x - a1.x, day = a2.y - a1.y;
  const double dbx = b2.x - b1.x, dby = b2.y - b1.y;
  const double det = dax * dby - day * dbx;
  if (std::fabs(det) < 1e-12) return false;
  // Not clamped to 0..1, so the crossing may lie beyond the given points. Lines (0,0)-(2,0) and
  // (1,-1)-(1,1) give det 4, t 0.5 and the crossing (1,0).
  const double t = ((b1.x - a1.x) * dby - (b1.y - a1.y) * dbx) / det;
  at->x = a1.x + t * dax;
  at->y = a1.y + t * day;
  return true;
}
