// Where a strip too small for its fields to be found one by one may be: four
// numerals of one size side by side, evenly spaced. A proposal is only a
// start for the alignment (counter/counter_strip_align.h); it claims
// nothing.
#pragma once

#include <array>
#include <vector>

#include "counter/counter_picture.h"
#include "counter/counter_strip_finder.h"

// At most this many proposals, the largest first.
constexpr int kMaxStripProposals = 8;

// The strip's outer corners (top-left, top-right, bottom-right, bottom-left)
// for each row of four numeral-like dark marks in `area`; `noise` is the
// picture's noise (EstimateNoise).
std::vector<std::array<PlanePoint, 4>> ProposeStrips(const GreyPicture& grey, const PixelRect& area,
                                                     float noise);
