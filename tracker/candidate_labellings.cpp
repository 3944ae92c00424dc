/*
 * Turns the result of the correspondence search into a list of model line and segment pairs,
 * derives smaller lists from it by dropping lines, and fits a homography to any such list. The fit
 * uses no segment end points directly: it pairs the crossings of model lines with the crossings of
 * their segments' lines.
 */
#include "tracker/candidate_labellings.h"

#include <algorithm>
#include <cmath>

#include "tracker/correspondence_search.h"

namespace {

// Crossing of the lines through a and b; false for nearly parallel lines,
// which cross far away and badly conditioned.
bool Crossing(const LineSegment& a, const LineSegment& b, double* x, double* y) {
  // Each line is written as a*x + b*y + c = 0, in double because the products of coordinates
  // cancel.
  const double a1 = double(a.y2) - a.y1, b1 = double(a.x1) - a.x2;
  const double c1 = double(a.x2) * a.y1 - double(a.x1) * a.y2;
  const double a2 = double(b.y2) - b.y1, b2 = double(b.x1) - b.x2;
  const double c2 = double(b.x2) * b.y1 - double(b.x1) * b.y2;
  const double det = a1 * b2 - a2 * b1;
  const double scale = std::hypot(a1, b1) * std::hypot(a2, b2);
  // det / scale is the sine of the angle between the lines, so those within about 2.9 degrees are
  // refused. The negated test also refuses NaN and segments of zero length.
  if (!(std::fabs(det) > 0.05 * scale)) return false;
  *x = (b1 * c2 - b2 * c1) / det;
  *y = (a2 * c1 - a1 * c2) / det;
  return std::isfinite(*x) && std::isfinite(*y);
}

}  // namespace

bool LongestLabelling(LineSegment* segments, int n, uint8_t* labels, Labelling* out) {
  out->count = 0;
  if (n < 1) return false;
  // The search may reorder segments and labels together, so the pairs are read only after it
  // returns.
  SearchCorrespondence(labels, n, segments, 1.0f, 1.0f, ScoreCandidateSet);
  for (int i = 0; i < n && out->count < kMaxLabelledLines; ++i) {
    if (labels[i] == kNoModelLine) continue;
    out->lines[out->count].modelLine = labels[i];
    out->lines[out->count].segment = segments[i];
    ++out->count;
  }
  return out->count > 0;
}

// Single omissions come first, so a small capacity cuts the pairs first. With 4 lines and `two`
// set there are 4 + 6 = 10 variants.
int LeaveOutVariants(const Labelling& l, bool two, Labelling* out, int capacity) {
  int written = 0;
  // Copies l without its lines a and b (b < 0: only a).
  const auto emit = [&](int a, int b) {
    if (written == capacity) return;
    Labelling& v = out[written++];
    v.count = 0;
    for (int k = 0; k < l.count; ++k)
      if (k != a && k != b) v.lines[v.count++] = l.lines[k];
  };
  for (int a = 0; a < l.count; ++a)
    emit(a, -1);
  if (two) {
    for (int a = 0; a < l.count; ++a)
      for (int b = a + 1; b < l.count; ++b)
        emit(a, b);
  }
  return written;
}

bool LabellingHomography(const Labelling& l, const LineSegment* modelLines, int modelLineCount,
                         int width, int height, CornerWork* work, PlaneHomography* out) {
  if (modelLineCount < 1) return false;
  double minX = modelLines[0].x1, maxX = minX, minY = modelLines[0].y1, maxY = minY;
  for (int i = 0; i < modelLineCount; ++i) {
    const LineSegment& m = modelLines[i];
    minX = std::min({minX, double(m.x1), double(m.x2)});
    maxX = std::max({maxX, double(m.x1), double(m.x2)});
    minY = std::min({minY, double(m.y1), double(m.y2)});
    maxY = std::max({maxY, double(m.y1), double(m.y2)});
  }
  const double marginX = 0.05 * (maxX - minX), marginY = 0.05 * (maxY - minY);
  double* const model = work->model;
  double* const image = work->image;
  int corners = 0;
  for (int i = 0; i < l.count; ++i) {
    const int a = l.lines[i].modelLine;
    if (a >= modelLineCount) continue;
    for (int k = i + 1; k < l.count; ++k) {
      const int b = l.lines[k].modelLine;
      if (b >= modelLineCount) continue;
      double X, Y, x, y;
      if (!Crossing(modelLines[a], modelLines[b], &X, &Y)) continue;
      if (X < minX - marginX || X > maxX + marginX || Y < minY - marginY || Y > maxY + marginY)
        continue;
      if (!Crossing(l.lines[i].segment, l.lines[k].segment, &x, &y)) continue;
      // Crossings may lie up to half a picture outside the frame: for a width of 320, x runs from
      // -160 to 480.
      if (x < -0.5 * width || x > 1.5 * width || y < -0.5 * height || y > 1.5 * height) continue;
      model[2 * corners] = X;
      model[2 * corners + 1] = Y;
      image[2 * corners] = x;
      image[2 * corners + 1] = y;
      ++corners;
    }
  }
  // A homography has eight degrees of freedom and each corner gives two equations, hence at least
  // four.
  return corners >= 4 && FitPlaneHomography(corners, model, image, out);
}
