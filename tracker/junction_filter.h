// Keeps the detected segments that take part in a junction. Every line of a
// printed pattern meets another one (an L, T or X), while much of a desk's
// clutter does not: ruled lines run side by side, a cable or a ruler edge
// crosses nothing. Dropping the unjoined segments before the correspondence
// search keeps long stray lines from winning it.
#pragma once

#include "geometry/primitives.h"

// Copies to out the segments of in[0, n) that meet a non-parallel segment
// of the set: the crossing of the two lines lies within `reach` pixels of
// both segments. Returns how many were kept, in their order.
int KeepJoinedSegments(const LineSegment* in, int n, double reach, LineSegment* out);

// True when every model line meets another one within `tolerance` (model
// units) of its extent, so that a pattern line seen whole is never dropped.
bool EveryLineMeetsAnother(const LineSegment* lines, int count, double tolerance);
