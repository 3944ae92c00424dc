// Several ways the detected segments could be the pattern. The correspondence
// search visits every consistent assignment of model lines to segments; the
// robust lock keeps the longest few of those that can fix a homography, and
// later ranks them by the edge picture instead of by length alone.
#pragma once

#include <cstdint>

#include "geometry/correspondence_search.h"
#include "geometry/primitives.h"
#include "tracker/plane_homography.h"

constexpr int kMaxCandidateLabellings = 24;

struct CandidateLabelling {
  uint8_t assignment[kMaxSearchSegments];  // per detected segment: model line or kNoModelLine
  float lengthScore = 0;                   // sum of the labelled segments' squared lengths
};

struct CandidateLabellings {
  LineSegment segments[kMaxSearchSegments];  // the detected segments, in detection order
  int segmentCount = 0;
  CandidateLabelling items[kMaxCandidateLabellings];
  int count = 0;
};

// Runs the correspondence search over segments[0, n) (reordering them and
// writing labels as the search always does) and keeps, in `out`, the
// kMaxCandidateLabellings longest assignments that label at least two
// horizontal and two vertical model lines (fewer cannot fix a homography).
// Not re-entrant, like the search.
void CollectCandidateLabellings(LineSegment* segments, int n, uint8_t* labels,
                                CandidateLabellings* out);

// The homography of one labelling, fitted to the corners of its labelled
// lines: the crossing of every two labelled model lines that meet inside
// the model's box, paired with the crossing of their segments' lines. False
// with fewer than four such corners.
bool LabellingHomography(const CandidateLabellings& set, const CandidateLabelling& labelling,
                         const LineSegment* modelLines, int modelLineCount, int width, int height,
                         PlaneHomography* out);
