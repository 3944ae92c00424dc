// The straightforward forms of the tracker's picture operations, written
// directly from their definitions. The product code is faster; these are
// what it must match bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/primitives.h"

// floor of the weighted sum, taken in double from the single-precision weights.
void ReferenceGrayImage(uint8_t* gray, const uint8_t* rgb, int width, int height);

// Direct 3x3 smoothing with the mirror border rule, then the Laplacian.
void ReferenceEdgeImage(const uint8_t* gray, int width, int height, int threshold, uint8_t* edge);

// The smoothing alone, S(x, y), for border checks.
int32_t ReferenceSmooth(const uint8_t* gray, int width, int height, int x, int y);

// The collect stage of segment extraction with one scan of the cell grid per
// label, stopping once the label's cell count is reached; fills the
// detector's candidate buffers and returns the number of candidates.
int ReferenceCollectCandidates(const uint8_t* edgeImage, int labelEnd);
