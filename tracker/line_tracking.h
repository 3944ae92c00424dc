// Frame-to-frame line tracking: each segment of the previous frame is found
// again from the edge pixels in a narrow band around its line.
#pragma once

#include <cstdint>

#include "geometry/primitives.h"

// Refits segments [0, count) in place from the edge pixels strictly inside
// their box (the segment's bounding box grown by `margin`) and within
// `margin` pixels of their line; a pixel claimed by two segments is used by
// neither. Sets tracked = 1 for a refitted segment, 0 for one with fewer
// than two pixels (left where it was). Column 0 and row 0 are never scanned.
// At most kCandidateCount segments are tracked; nothing happens when the
// detector is not set up.
void TrackSegments(const uint8_t* edgeImage, int count, LineSegment* segments, int margin);
