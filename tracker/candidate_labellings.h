// Several ways the detected segments could be the pattern. The correspondence
// search keeps the consistent labelling with the longest segments; on a
// cluttered desk a long stray line can win that contest, so the robust lock
// also looks at the labellings that leave one or two of its lines out, and at
// the searches run again without each of its segments. The edge picture, not
// the length, then decides between them.
#pragma once

#include <cstdint>

#include "geometry/plane_homography.h"
#include "geometry/primitives.h"

constexpr int kMaxLabelledLines = 64;  // lines of a labelling that take part in its corners

struct LabelledLine {
  int modelLine = 0;
  LineSegment segment;
};

struct Labelling {
  LabelledLine lines[kMaxLabelledLines];
  int count = 0;
};

// The correspondence search over segments[0, n) with the exact lock's scoring
// (reordering them and writing labels, as the search always does), as a
// labelling. False when it labels nothing.
bool LongestLabelling(LineSegment* segments, int n, uint8_t* labels, Labelling* out);

// The labellings that leave out one, or (with `two`) two, of l's lines,
// appended to out[0, capacity); returns how many were written.
int LeaveOutVariants(const Labelling& l, bool two, Labelling* out, int capacity);

// The homography of a labelling, fitted to the corners of its lines: the
// crossing of every two labelled model lines that meet inside (or near) the
// model's box, paired with the crossing of their segments' lines. False with
// fewer than four such corners or a degenerate set.
// `work` holds the corners (64 KB), kept by the caller so that a frame
// allocates nothing.
struct CornerWork {
  static constexpr int kMaxCorners = kMaxLabelledLines * (kMaxLabelledLines - 1) / 2;
  double model[2 * kMaxCorners];
  double image[2 * kMaxCorners];
};
bool LabellingHomography(const Labelling& l, const LineSegment* modelLines, int modelLineCount,
                         int width, int height, CornerWork* work, PlaneHomography* out);
