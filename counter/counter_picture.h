// The grey picture a counter reader works on: one float per pixel, top row
// first (as the counter window is seen), pixel (x, y) centred at (x, y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<float> values;  // row after row, top row first
  float at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// A rectangle of picture pixels, (x, y) its top-left pixel.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// (R + 2 G + B) / 4 of a packed RGB frame delivered bottom row first, turned
// top row first.
void GreyFromFrame(const uint8_t* rgbBottomRowFirst, int width, int height, GreyPicture* grey);

// Bilinear sample at (x, y); false outside the picture's pixel centres.
bool SampleGrey(const GreyPicture& grey, double x, double y, float* value);
