// Inverted luminance: the dark lines of the printed pattern become bright.
#pragma once

#include <cstdint>

// grayImage(x, y) = floor(0.2126 (255 - r) + 0.7152 (255 - g) + 0.0722 (255 - b)),
// with the BT.709 weights as single-precision floats and the sum taken
// exactly, so black gives 255 and white 0. Both buffers hold width x height
// pixels in the same order.
void ComputeGrayImage(uint8_t* grayImage, const uint8_t* rgbFrame, int width, int height);

// The same, one pixel at a time; the fallback where AVX2 is missing.
void ComputeGrayImageScalar(uint8_t* grayImage, const uint8_t* rgbFrame, int width, int height);
