// A plane-to-picture projective map in double precision, fitted by least
// squares to point pairs: how the counter's strip (in picture pixels of the
// digit art) lands in a camera frame.
#pragma once

#include <array>
#include <vector>

struct PlanePoint {
  double x = 0;
  double y = 0;
};

struct PlaneHomography {
  // Row-major; (x, y) goes to ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w)
  // with w = h6 x + h7 y + h8.
  std::array<double, 9> h = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Maps `from` through `homography`; false when it lands at or behind the
// horizon (w <= 0).
bool MapPlanePoint(const PlaneHomography& homography, PlanePoint from, PlanePoint* to);

// The homography taking every from[i] to to[i] (at least four pairs, no three
// of the first four on a line), by the normalised direct linear transform.
// Returns false when the points are degenerate.
bool FitPlaneHomography(const std::vector<PlanePoint>& from, const std::vector<PlanePoint>& to,
                        PlaneHomography* homography);

// Where two lines meet, each through two points; false when parallel.
bool IntersectLines(PlanePoint a1, PlanePoint a2, PlanePoint b1, PlanePoint b2, PlanePoint* at);
