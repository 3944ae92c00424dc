// Second half of the detector: labels become fitted segments, collinear
// segments are merged and refitted, short ones dropped.
#pragma once

#include <cstdint>

#include "geometry/primitives.h"

// Turns every label below labelEnd that spans two cells or more into a
// segment fitted to its pixels, merges segments lying on one line and keeps
// those longer than a cell diagonal, in label order, at the start of
// `segments`. Returns how many. At most kCandidateCount labels become
// candidates (the first ones, in label order); pixels beyond a candidate's
// capacity are not collected, and a merge that would overflow a candidate is
// not made.
int ExtractSegments(const uint8_t* edgeImage, int labelEnd, LineSegment* segments);

// The collect stage: fills candidates 0, 1, ... with the pixels of the labels
// below labelEnd that span two cells or more, in label order, and returns
// how many candidates were filled.
int CollectLabelCandidates(const uint8_t* edgeImage, int labelEnd);

// Appends the non-zero pixels of the cell whose lowest corner pixel is
// (x0, y0), row by row, with their edge values as weights, to candidate k
// (while it has room).
void CollectCellPixels(const uint8_t* edgeImage, int x0, int y0, int candidate);

// 1 when `segment` runs along the line through `midpoint` with unit
// `direction`: its own direction and both of its end points seen from the
// midpoint lie within the detector's direction threshold of that line.
int IsCollinear(const float direction[2], const float midpoint[2], const LineSegment& segment);
