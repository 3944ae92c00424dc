#include "tracker/edge_samples.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxExclusions = 16;  // crossings left out per sampled line

// Crossing of the infinite lines through a and b, as the parameter along a
// (0 at a's first end point, 1 at its second), and how far beyond b's ends
// it lies, in b's parameter units (0 when on b).
bool CrossingOn(const LineSegment& a, const LineSegment& b, double* ta, double* outsideB) {
  const double adx = a.x2 - a.x1, ady = a.y2 - a.y1;
  const double bdx = b.x2 - b.x1, bdy = b.y2 - b.y1;
  const double det = adx * bdy - ady * bdx;
  const double scale = std::sqrt((adx * adx + ady * ady) * (bdx * bdx + bdy * bdy));
  if (!(std::fabs(det) > 1e-6 * scale)) return false;  // parallel: no crossing
  const double rx = b.x1 - a.x1, ry = b.y1 - a.y1;
  *ta = (rx * bdy - ry * bdx) / det;
  const double tb = (rx * ady - ry * adx) / det;
  *outsideB = tb < 0 ? -tb : tb > 1 ? tb - 1 : 0;
  return true;
}

// The frame position of the model point (X, Y) through g and the lens, and
// the unit normal of the curve its line (direction (dx, dy) on the model
// plane) makes there, from the points a short step to either side.
bool PlaceOnCurve(const PlaneHomography& g, const PictureLens& lens, double X, double Y, double dx,
                  double dy, double* x, double* y, double* nx, double* ny) {
  constexpr double kStep = 1e-3;  // of the model line
  double ix, iy, ax, ay, bx, by;
  if (!MapPlanePoint(g, X, Y, &ix, &iy) ||
      !MapPlanePoint(g, X - kStep * dx, Y - kStep * dy, &ax, &ay) ||
      !MapPlanePoint(g, X + kStep * dx, Y + kStep * dy, &bx, &by)) {
    return false;
  }
  DistortPicturePoint(lens, ix, iy, x, y);
  DistortPicturePoint(lens, ax, ay, &ax, &ay);
  DistortPicturePoint(lens, bx, by, &bx, &by);
  const double length = std::hypot(bx - ax, by - ay);
  if (!(length > 0) || !std::isfinite(*x) || !std::isfinite(*y)) return false;
  *nx = -(by - ay) / length;
  *ny = (bx - ax) / length;
  return true;
}

}  // namespace

int PlaceEdgeSamples(const PlaneHomography& g, const LineSegment* lines, int lineCount,
                     int lineBase, const LineSegment* avoid, int avoidCount, int width, int height,
                     const SamplePlacement& placement, EdgeSampleSet* set,
                     const PictureLens* lens) {
  const bool bent = lens != nullptr && LensDistorts(*lens);
  const int before = set->count;
  for (int i = 0; i < lineCount; ++i) {
    const LineSegment& m = lines[i];
    double ax, ay, bx, by;
    if (!MapPlanePoint(g, m.x1, m.y1, &ax, &ay) || !MapPlanePoint(g, m.x2, m.y2, &bx, &by)) {
      ++set->outside;
      continue;
    }
    const double length = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    const int k = std::min(kMaxSamplesPerLine, static_cast<int>(length / placement.spacing));
    if (k < 1) continue;
    const double nx = -(by - ay) / length, ny = (bx - ax) / length;
    const bool alongColumn = std::fabs(ny) >= std::fabs(nx);

    // Crossings to keep clear of, as intervals of the line's parameter. The
    // picture scale along the line is taken as uniform, which perspective
    // bends a little; the clearance has room for that.
    double exclusions[kMaxExclusions][2];
    int excluded = 0;
    const double perPixel = 1.0 / length;
    for (int j = 0; j < avoidCount && excluded < kMaxExclusions; ++j) {
      if (&avoid[j] == &m) continue;
      double t, outside;
      if (!CrossingOn(m, avoid[j], &t, &outside)) continue;
      const double bLength = std::hypot(avoid[j].x2 - avoid[j].x1, avoid[j].y2 - avoid[j].y1);
      const double mLength = std::hypot(m.x2 - m.x1, m.y2 - m.y1);
      // The other line stops short of this one by more than the clearance.
      if (outside * bLength * length / mLength > placement.clearance) continue;
      exclusions[excluded][0] = t - placement.clearance * perPixel;
      exclusions[excluded][1] = t + placement.clearance * perPixel;
      ++excluded;
    }

    const double mdx = m.x2 - m.x1, mdy = m.y2 - m.y1;
    for (int s = 0; s < k && set->count < kMaxEdgeSamples; ++s) {
      const double t = (s + 0.5) / k;
      bool clear = true;
      for (int e = 0; e < excluded && clear; ++e)
        clear = t < exclusions[e][0] || t > exclusions[e][1];
      if (!clear) continue;
      EdgeSample e;
      e.modelX = m.x1 + t * mdx;
      e.modelY = m.y1 + t * mdy;
      double x, y;
      double snx = nx, sny = ny;
      if (bent && !PlaceOnCurve(g, *lens, e.modelX, e.modelY, mdx, mdy, &x, &y, &snx, &sny)) {
        ++set->outside;
        continue;
      }
      if ((!bent && !MapPlanePoint(g, e.modelX, e.modelY, &x, &y)) ||
          !(x >= placement.border && y >= placement.border && x <= width - 1 - placement.border &&
            y <= height - 1 - placement.border)) {
        ++set->outside;
        continue;
      }
      e.x = static_cast<int>(x + 0.5);
      e.y = static_cast<int>(y + 0.5);
      e.nx = snx;
      e.ny = sny;
      e.alongColumn = bent ? std::fabs(sny) >= std::fabs(snx) : alongColumn;
      e.idealNx = nx;
      e.idealNy = ny;
      e.line = lineBase + i;
      set->samples[set->count++] = e;
    }
  }
  return set->count - before;
}

namespace {

constexpr int kMaxSteps = 64;
constexpr int kProfileLength = 2 * kMaxSteps + 3;

// The ridge measure along the sample's walk at offsets -steps - 1 ..
// steps + 1 into ridge[0 ..]; offsets whose neighbourhood leaves the
// picture read 0.
void RidgeProfile(const uint8_t* gray, int width, int height, const EdgeSample& e, int steps,
                  int* ridge) {
  // Smoothed grey at offsets -steps - 3 .. steps + 3.
  int smooth[kProfileLength + 4];
  const int along = e.alongColumn ? 1 : width;  // neighbour along the line
  const int across = e.alongColumn ? width : 1;
  const int position = e.alongColumn ? e.y : e.x;
  const int limit = e.alongColumn ? height : width;
  const int side = e.alongColumn ? e.x : e.y;
  const int sideLimit = e.alongColumn ? width : height;
  const bool sideInside = side >= 1 && side <= sideLimit - 2;
  const uint8_t* centre = gray + static_cast<long>(e.y) * width + e.x;
  const int count = 2 * steps + 7;
  for (int k = 0; k < count; ++k) {
    const int d = k - steps - 3;
    const int p = position + d;
    if (!sideInside || p < 0 || p >= limit) {
      smooth[k] = -1;
      continue;
    }
    const uint8_t* q = centre + d * across;
    smooth[k] = q[-along] + 2 * q[0] + q[along];
  }
  for (int k = 0; k < 2 * steps + 3; ++k) {
    const int a = smooth[k], c = smooth[k + 2], b = smooth[k + 4];
    ridge[k] = a < 0 || b < 0 || c < 0 ? 0 : 2 * std::min(c - a, c - b);
  }
}

}  // namespace

void SearchEdgesAlongNormals(const uint8_t* grayImage, int width, int height, double range,
                             EdgeSampleSet* set) {
  int profile[kProfileLength];
  for (int i = 0; i < set->count; ++i) {
    EdgeSample& e = set->samples[i];
    // One pixel along the walk moves |n component| pixels along the normal.
    const double cosine = e.alongColumn ? std::fabs(e.ny) : std::fabs(e.nx);
    const int steps = std::clamp(static_cast<int>(range / cosine + 0.5), 1, kMaxSteps);
    RidgeProfile(grayImage, width, height, e, steps, profile);
    // profile[k] is the ridge at walk offset k - steps - 1; the extra pixel
    // on each side tells a peak at the range's end.
    int strongest = 0;
    for (int k = 1; k < 2 * steps + 2; ++k)
      strongest = std::max(strongest, profile[k]);
    const int floor = std::max(kMinRidge, strongest / 2);
    int best = -1;
    for (int k = 1; k < 2 * steps + 2; ++k) {
      const int v = profile[k];
      if (v < floor || v < profile[k - 1] || v <= profile[k + 1]) continue;
      const int distance = std::abs(k - steps - 1);
      if (best < 0 || distance < std::abs(best - steps - 1) ||
          (distance == std::abs(best - steps - 1) && v > profile[best])) {
        best = k;
      }
    }
    e.found = best >= 0;
    if (!e.found) continue;
    const double l = profile[best - 1], c = profile[best], r = profile[best + 1];
    const double curvature = l - 2 * c + r;
    const double shift = curvature < 0 ? std::clamp(0.5 * (l - r) / curvature, -0.5, 0.5) : 0.0;
    const double offset = best - steps - 1 + shift;
    e.edgeX = e.alongColumn ? e.x : e.x + offset;
    e.edgeY = e.alongColumn ? e.y + offset : e.y;
  }
}

bool EdgeUnderSample(const uint8_t* grayImage, int width, int height, const EdgeSample& sample,
                     double reach) {
  const double cosine = sample.alongColumn ? std::fabs(sample.ny) : std::fabs(sample.nx);
  const int steps = std::clamp(static_cast<int>(reach / cosine), 0, kMaxSteps - 1);
  int profile[kProfileLength];
  RidgeProfile(grayImage, width, height, sample, steps, profile);
  for (int k = 1; k <= 2 * steps + 1; ++k)
    if (profile[k] >= kMinRidge) return true;
  return false;
}

void UndistortEdgeSamples(const PictureLens& lens, const EdgeSampleSet& in, EdgeSampleSet* out) {
  out->count = in.count;
  out->outside = in.outside;
  for (int i = 0; i < in.count; ++i) {
    EdgeSample e = in.samples[i];
    if (e.found) {
      e.found = UndistortPicturePoint(lens, e.edgeX, e.edgeY, &e.edgeX, &e.edgeY);
      e.nx = e.idealNx;
      e.ny = e.idealNy;
    }
    out->samples[i] = e;
  }
}
