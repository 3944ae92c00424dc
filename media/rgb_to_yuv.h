// Packed RGB (bottom row first, as the channels hold frames) to planar
// Y'CbCr 4:2:0 (top row first, as encoders take it) for the lossy codecs of
// the recordings, BT.601: full range for Motion JPEG, studio range (Y' 16..235,
// Cb Cr 16..240) for MPEG-4 and H.264. Chroma is the mean of each 2 x 2 block
// (the JPEG siting, centred); odd edges use the pixels there are.
//
// Written out rather than left to the generic scaler, which spends longer on
// this one conversion than the Motion JPEG encoder on the whole frame.
#pragma once

#include <cstdint>

void RgbToYuv420(const uint8_t* rgbBottomUp, int width, int height, bool fullRange,
                 uint8_t* const planes[3], const int strides[3]);
