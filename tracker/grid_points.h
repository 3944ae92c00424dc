// The pattern's grid points measured in the picture, for lens calibration:
// where two model lines cross, each line is fitted on its own from
// cross-line profiles within a short window beside the crossing (short, so
// that a distorting lens's bending stays negligible) and the two fits are
// intersected, to a small part of a pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/plane_homography.h"
#include "geometry/primitives.h"

struct GridPoint {
  double X = 0, Y = 0;  // model plane
  double x = 0, y = 0;  // picture, pixels
};

// The crossings of the model's segments (both pass through the point, ends
// included), each pair once.
std::vector<GridPoint> ModelGridPoints(const LineSegment* lines, int count);

// Measures each of `points` (their model positions) in `grey` (one byte per
// pixel, dark lines on light paper) near where `guess` maps it; a guess a
// few pixels off is enough. Returns the points measured; a point out of the
// picture, too faint or whose lines do not fit is left out.
std::vector<GridPoint> MeasureGridPoints(const uint8_t* grey, int width, int height,
                                         const LineSegment* lines, int count,
                                         const std::vector<GridPoint>& points,
                                         const PlaneHomography& guess);
