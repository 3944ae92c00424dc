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

  // Weighted least squares of the coordinate along the cloud's longer box
  // side on the other one (y on x when the box is at least as wide as tall).
  // Regressing y on x for a steep cloud lets a stray pixel beside the line
  // turn the fit across it; exchanging the axes keeps the fit along it.
  const bool steep = maxY - minY > maxX - minX;
  const float uMin = steep ? minY : minX;
  const float uMax = steep ? maxY : maxX;
  const float vMin = steep ? minX : minY;
  const float vMax = steep ? maxX : maxY;
  int wt = 0;
  float su = 0.0f;
  float sv = 0.0f;
  float suu = 0.0f;
  float suv = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float w = static_cast<float>(weights[i]);
    const float u = steep ? points[i].y : points[i].x;
    const float v = steep ? points[i].x : points[i].y;
    const float wu = w * u;
    wt += weights[i];
    su += wu;
    sv += w * v;
    suu += wu * u;
    suv += wu * v;
  }
  const float fwt = static_cast<float>(wt);
  const float den = fwt * suu - su * su;
  const float num = fwt * suv - su * sv;
  if (den == 0.0f || num == 0.0f) {
    segment->x1 = minX;
    segment->y1 = minY;
    segment->x2 = maxX;
    segment->y2 = maxY;
    return;
  }

  const float m = num / den;
  const float b = (sv - su * m) / fwt;
  // Where the line v = m u + b meets the four lines of the bounding box; the
  // middle two by u bound the part of the line inside the box.
  float pu[4] = {uMin, uMax, (vMin - b) / m, (vMax - b) / m};
  float pv[4] = {m * uMin + b, m * uMax + b, vMin, vMax};
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (pu[j] < pu[i]) {
        std::swap(pu[i], pu[j]);
        std::swap(pv[i], pv[j]);
      }
    }
  }
  segment->x1 = steep ? pv[1] : pu[1];
  segment->y1 = steep ? pu[1] : pv[1];
  segment->x2 = steep ? pv[2] : pu[2];
  segment->y2 = steep ? pu[2] : pv[2];
}
