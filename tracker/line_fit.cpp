#include "tracker/line_fit.h"

#include <utility>

void FitSegmentToPixels(const Point2D* points, const uint8_t* weights, int count,
                        LineSegment* segment) {
  float minX = points[0].x;
  float maxX = points[0].x;
  float minY = points[0].y;
  float maxY = points[0].y;
  for (int i = 1; i < count; ++i) {
    if (points[i].x < minX) minX = points[i].x;
    if (points[i].x > maxX) maxX = points[i].x;
    if (points[i].y < minY) minY = points[i].y;
    if (points[i].y > maxY) maxY = points[i].y;
  }

  if (maxX - minX < 2.0f) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
      sum += points[i].x;
    const float x = sum / static_cast<float>(count);
    segment->x1 = x;
    segment->y1 = minY;
    segment->x2 = x;
    segment->y2 = maxY;
    return;
  }
  if (maxY - minY < 2.0f) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
      sum += points[i].y;
    const float y = sum / static_cast<float>(count);
    segment->x1 = minX;
    segment->y1 = y;
    segment->x2 = maxX;
    segment->y2 = y;
    return;
  }

  int wt = 0;
  float sx = 0.0f;
  float sy = 0.0f;
  float sxx = 0.0f;
  float sxy = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float w = static_cast<float>(weights[i]);
    const float wx = w * points[i].x;
    wt += weights[i];
    sx += wx;
    sy += w * points[i].y;
    sxx += wx * points[i].x;
    sxy += wx * points[i].y;
  }
  const float fwt = static_cast<float>(wt);
  const float den = fwt * sxx - sx * sx;
  const float num = fwt * sxy - sx * sy;
  if (den == 0.0f || num == 0.0f) {
    segment->x1 = minX;
    segment->y1 = minY;
    segment->x2 = maxX;
    segment->y2 = maxY;
    return;
  }

  const float m = num / den;
  const float b = (sy - sx * m) / fwt;
  // Where the line meets the four lines of the bounding box; the middle two
  // by x bound the part of the line inside the box.
  float px[4] = {minX, maxX, (minY - b) / m, (maxY - b) / m};
  float py[4] = {m * minX + b, m * maxX + b, minY, maxY};
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (px[j] < px[i]) {
        std::swap(px[i], px[j]);
        std::swap(py[i], py[j]);
      }
    }
  }
  segment->x1 = px[1];
  segment->y1 = py[1];
  segment->x2 = px[2];
  segment->y2 = py[2];
}
