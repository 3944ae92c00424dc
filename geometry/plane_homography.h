// Plane-to-image homographies in double precision for the robust lock:
// mapping, composition, inversion and a normalised linear fit. The robust
// lock predicts and refines in doubles; only an accepted result is handed to
// the shared stages as the float Homography.
#pragma once

#include <cmath>

#include "geometry/primitives.h"

// Row-major, the same mapping as Homography: (X, Y) goes to
// ((h0 X + h1 Y + h2) / w, (h3 X + h4 Y + h5) / w), w = h6 X + h7 Y + h8.
struct PlaneHomography {
  double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Maps (X, Y); false when the point is on or behind the vanishing line
// (w <= 0 for a homography whose visible side has w > 0) or not finite.
// Inline: the counter reader maps every sample of a strip through it.
inline bool MapPlanePoint(const PlaneHomography& g, double X, double Y, double* x, double* y) {
  const double* h = g.h;
  const double w = h[6] * X + h[7] * Y + h[8];
  if (!(w > 0)) return false;
  *x = (h[0] * X + h[1] * Y + h[2]) / w;
  *y = (h[3] * X + h[4] * Y + h[5]) / w;
  return std::isfinite(*x) && std::isfinite(*y);
}

// a after b: (a b)(p) = a(b(p)).
PlaneHomography MultiplyHomographies(const PlaneHomography& a, const PlaneHomography& b);

// False when g is singular.
bool InvertHomography(const PlaneHomography& g, PlaneHomography* inverse);

// Scales g so that w = 1 at (X, Y); false when w there is not positive.
bool NormalizeHomographyAt(PlaneHomography* g, double X, double Y);

// Least-squares homography taking model[i] to image[i] (n >= 4 points, x and
// y interleaved), solved on coordinates centred and scaled to unit spread
// (the algebraic error is then well conditioned whatever the units). False
// for fewer than four points or a degenerate configuration.
bool FitPlaneHomography(int n, const double* model, const double* image, PlaneHomography* out);

Homography ToFloatHomography(const PlaneHomography& g);
PlaneHomography ToPlaneHomography(const Homography& h);
