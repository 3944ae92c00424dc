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
// The same for the grey picture's rows [firstRow, endRow) only (top row
// first); the other rows keep what they held. For reading a strip whose
// place is known.
void GreyFromFrameRows(const uint8_t* rgbBottomRowFirst, int width, int height, int firstRow,
                       int endRow, GreyPicture* grey);

// Bilinear sample at (x, y); false outside the picture's pixel centres.
// Inline: a strip is read through thousands of these.
inline bool SampleGrey(const GreyPicture& grey, double x, double y, float* value) {
  if (!(x >= 0 && y >= 0 && x <= grey.width - 1 && y <= grey.height - 1)) return false;
  int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  if (x0 == grey.width - 1) x0 = grey.width > 1 ? x0 - 1 : x0;
  if (y0 == grey.height - 1) y0 = grey.height > 1 ? y0 - 1 : y0;
  const int x1 = grey.width > 1 ? x0 + 1 : x0, y1 = grey.height > 1 ? y0 + 1 : y0;
  const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
  const float top = grey.at(x0, y0) + fx * (grey.at(x1, y0) - grey.at(x0, y0));
  const float bottom = grey.at(x0, y1) + fx * (grey.at(x1, y1) - grey.at(x0, y1));
  *value = top + fy * (bottom - top);
  return true;
}
