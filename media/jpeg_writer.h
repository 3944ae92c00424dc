// JPEG compression in memory (libjpeg-turbo), and the round trip through it
// that a cheap webcam's compressed stream puts every frame through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a picture is compressed: quality 1..100, chroma at full resolution
// (4:4:4) or halved both ways (4:2:0), and the row order of the RGB given.
struct JpegSettings {
  int quality = 90;
  bool fullChroma = false;
  bool bottomRowFirst = true;
};

// Compresses packed RGB. False on failure, with the library's reason in
// `error` when given.
bool EncodeJpeg(const uint8_t* rgb, int width, int height, const JpegSettings& settings,
                std::vector<uint8_t>* jpeg, std::string* error = nullptr);

// Compresses a packed RGB frame (bottom row first) at `quality` (1..100)
// with 4:2:0 chroma, as webcams send it. False on failure.
bool EncodeJpeg(const uint8_t* rgb, int width, int height, int quality, std::vector<uint8_t>* jpeg);

// Replaces the frame by what comes back after compressing it at `quality`
// and decoding it again. False (the frame unchanged) on failure.
bool JpegRoundTrip(uint8_t* rgb, int width, int height, int quality);
