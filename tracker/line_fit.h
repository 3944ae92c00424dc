// Weighted line fit of a pixel cloud, clipped to the cloud's bounding box.
#pragma once

#include <cstdint>

#include "geometry/primitives.h"

// Writes x1, y1, x2, y2 of `segment` (its tracked word is left as it was).
// A cloud less than 2 pixels wide in x (or, failing that, in y) becomes an
// exactly vertical (horizontal) segment at the unweighted mean column (row).
// Otherwise y = m x + b is fitted by weighted least squares in single
// precision (x = m y + b for a cloud taller than wide) and the segment is the
// part of that line inside the bounding box; when the fit is degenerate, the
// box's diagonal. count must be >= 1.
void FitSegmentToPixels(const Point2D* points, const uint8_t* weights, int count,
                        LineSegment* segment);
