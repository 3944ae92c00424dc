// Finding the counter's strip in a grey picture: the four light fields, each
// walled in by the dark frame, side by side. Each field's outline gives four
// corners; the sixteen corners give the homography of the whole strip.
#pragma once

#include <array>
#include <vector>

#include "counter/counter_homography.h"
#include "counter/counter_picture.h"

// The strip of four digit pictures in art pixels (pixel edges, y down).
constexpr double kStripWidth = 688;
constexpr double kStripHeight = 256;
constexpr double kStripCellWidth = 172;

struct StripLocation {
  // Strip coordinates to picture coordinates (pixel centres, y down).
  PlaneHomography stripToPicture;
  // The strip's outer corners in the picture: top-left, top-right,
  // bottom-right, bottom-left.
  std::array<PlanePoint, 4> corners;
  // Mean width of a cell's light field in the picture, pixels.
  double fieldWidth = 0;
};

// Every row of four fields found inside `area` (clipped to the picture),
// widest first. A field touching the area's edge is not taken.
std::vector<StripLocation> FindCounterStrips(const GreyPicture& grey, const PixelRect& area);

// The standard deviation of the picture's noise in `area`, grey levels.
float EstimateNoise(const GreyPicture& grey, const PixelRect& area);

// Light pixels of `area` (1, row after row) split finely: each pixel against
// half the range of the values around it, wherever that range stands above
// the noise (`noise`, grey levels) — for small strips, whose details are a
// pixel or two.
void FineLightMask(const GreyPicture& grey, const PixelRect& area, float noise,
                   std::vector<uint8_t>* light);
