#include "counter/counter_picture.h"

void GreyFromFrame(const uint8_t* rgbBottomRowFirst, int width, int height, GreyPicture* grey) {
  grey->width = width;
  grey->height = height;
  grey->values.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rgbBottomRowFirst + static_cast<size_t>(height - 1 - y) * width * 3;
    float* out = &grey->values[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x)
      out[x] = (row[3 * x] + 2.0f * row[3 * x + 1] + row[3 * x + 2]) * 0.25f;
  }
}

bool SampleGrey(const GreyPicture& grey, double x, double y, float* value) {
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
