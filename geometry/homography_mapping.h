// Carrying model-plane geometry into the picture through the homography.
#pragma once

#include "geometry/primitives.h"

// Maps both end points of in[0 .. count - 1] through h into out[0 .. count - 1].
// Only the coordinates are written; out may be the same array as in. A point
// on the homography's vanishing line (w = 0) gets non-finite coordinates.
void MapSegments(int count, LineSegment* out, const LineSegment* in, const Homography& h);

// Lays an nx x ny grid over the box (minX, minY)-(maxX, maxY), both bounds
// included, and maps every grid point through h. Point i * ny + j is the i-th
// along X and the j-th along Y in both arrays; imageGrid[k] is the image of
// modelGrid[k], and every point's flag is 1. The coordinates advance by
// repeated addition of the step, so the far bounds are met up to the rounding
// of those additions. nx and ny should be at least 2.
void BuildCalibrationGrid(float minX, float minY, float maxX, float maxY, const Homography& h,
                          int nx, int ny, Point2D* modelGrid, Point2D* imageGrid);
