#include "geometry/line_intersections.h"

#include <algorithm>

int IntersectLines(int count, const LineSegment* segments, Point2D* corners, int width, int height,
                   const uint8_t* labels, int mode) {
  count = std::min(count, kMaxSegments);
  // a x + b y + c = 0 through both end points of each segment.
  float a[kMaxSegments];
  float b[kMaxSegments];
  float c[kMaxSegments];
  for (int i = 0; i < count; ++i) {
    const LineSegment& s = segments[i];
    a[i] = s.y2 - s.y1;
    b[i] = s.x1 - s.x2;
    c[i] = s.x2 * s.y1 - s.x1 * s.y2;
  }
  const auto takesPart = [&](int i) { return mode != 1 || labels[i] != 0xFF; };
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  int corner = 0;
  for (int j = 0; j < count - 1; ++j) {
    if (!takesPart(j)) continue;
    for (int k = j + 1; k < count; ++k) {
      if (!takesPart(k)) continue;
      // Parallel lines divide by zero: infinite or undefined coordinates fail
      // the window test below.
      const float det = a[j] * b[k] - a[k] * b[j];
      const float x = (b[j] * c[k] - b[k] * c[j]) / det;
      const float y = (a[k] * c[j] - a[j] * c[k]) / det;
      if (!(x >= 0.0f && x <= w && y >= 0.0f && y <= h)) continue;
      if (corner == kMaxCorners) return corner;
      corners[corner].x = x;
      corners[corner].y = y;
      ++corner;
    }
  }
  return corner;
}
