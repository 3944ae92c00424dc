// Aligning the counter's strip to a picture where it is only roughly known:
// the strip's structure (frame, bars and the mean of the ten digits) is
// moved until it explains the picture best, whatever the screen's brightness
// and contrast. Strips too small for their fields to be found one by one are
// placed this way before they are read.
#pragma once

#include <array>

#include "counter/counter_picture.h"
#include "counter/counter_strip_finder.h"
#include "counter/counter_templates.h"

struct StripFit {
  StripLocation location;
  // Correlation of the picture with the structure at the fit, over the
  // whole strip.
  float structureScore = 0;
  // Mean width of a cell in the picture, pixels.
  double cellPx = 0;
};

// The least structure score at which an aligned strip is taken as found.
constexpr float kMinStructureScore = 0.7f;

// Aligns the strip from `corners` (its outer corners, top-left, top-right,
// bottom-right, bottom-left, picture pixels). False when the alignment runs
// off the picture, flips the strip's contrast or does not settle; a fit
// returned still has to reach kMinStructureScore to count as found.
bool AlignStrip(const GreyPicture& grey, const DigitTemplates& templates,
                const std::array<PlanePoint, 4>& corners, StripFit* fit);
