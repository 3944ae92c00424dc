// How the counter's strip (in picture pixels of the digit art) lands in a
// camera frame: points, lines and the plane-to-picture homography fitted to
// point pairs, on the shared double-precision homography.
#pragma once

#include <vector>

#include "geometry/plane_homography.h"

struct PlanePoint {
  double x = 0;
  double y = 0;
};

// Maps `from` through `homography`; false when it lands at or behind the
// horizon (w <= 0).
inline bool MapPlanePoint(const PlaneHomography& homography, PlanePoint from, PlanePoint* to) {
  return MapPlanePoint(homography, from.x, from.y, &to->x, &to->y);
}

// The homography taking every from[i] to to[i] (at least four pairs, no three
// of the first four on a line), by the normalised direct linear transform.
// Returns false when the points are degenerate.
bool FitPlaneHomography(const std::vector<PlanePoint>& from, const std::vector<PlanePoint>& to,
                        PlaneHomography* homography);

// Where two lines meet, each through two points; false when parallel.
bool CrossingOfLines(PlanePoint a1, PlanePoint a2, PlanePoint b1, PlanePoint b2, PlanePoint* at);
