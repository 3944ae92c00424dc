/*
 * Turns bottom-up packed RGB into top-down grey floats; the whole-frame conversion is the
 * row-range one run over every row.
 */
#include "counter/counter_picture.h"

#include <algorithm>

void GreyFromFrameRows(const uint8_t* rgbBottomRowFirst, int width, int height, int firstRow,
                       int endRow, GreyPicture* grey) {
  grey->width = width;
  grey->height = height;
  // At an unchanged size this keeps the old values, so rows outside the range survive.
  grey->values.resize(static_cast<size_t>(width) * height);
  for (int y = std::max(0, firstRow); y < std::min(height, endRow); ++y) {
    // With height 480, y 0 reads source row 479.
    const uint8_t* row = rgbBottomRowFirst + static_cast<size_t>(height - 1 - y) * width * 3;
    float* out = &grey->values[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x)
      out[x] = (row[3 * x] + 2.0f * row[3 * x + 1] + row[3 * x + 2]) * 0.25f;
  }
}

void GreyFromFrame(const uint8_t* rgbBottomRowFirst, int width, int height, GreyPicture* grey) {
  GreyFromFrameRows(rgbBottomRowFirst, width, height, 0, height, grey);
}
