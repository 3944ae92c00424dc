// JPEG compression in memory (libjpeg-turbo), and the round trip through it
// that a cheap webcam's compressed stream puts every frame through.
#pragma once

#include <cstdint>
#include <vector>

// Compresses a packed RGB frame (bottom row first) at `quality` (1..100)
// with 4:2:0 chroma, as webcams send it. False on failure.
bool EncodeJpeg(const uint8_t* rgb, int width, int height, int quality, std::vector<uint8_t>* jpeg);

// Replaces the frame by what comes back after compressing it at `quality`
// and decoding it again. False (the frame unchanged) on failure.
bool JpegRoundTrip(uint8_t* rgb, int width, int height, int quality);
