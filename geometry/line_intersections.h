// Corners of the pattern: intersections of the infinite lines through pairs
// of segments.
#pragma once

#include <cstdint>

#include "geometry/primitives.h"

// Intersects every pair (j, k), j < k, in that order, of the segments that
// take part (all of them, or with mode 1 those whose label is not 0xFF), and
// writes the points with 0 <= x <= width and 0 <= y <= height to `corners`
// (x and y only). Returns how many; at most kMaxCorners are written. Parallel
// pairs give no corner. Single precision throughout.
int IntersectLines(int count, const LineSegment* segments, Point2D* corners, int width, int height,
                   const uint8_t* labels, int mode);
