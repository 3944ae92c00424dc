#include "geometry/lens_distortion.h"

#include <cmath>
#include <initializer_list>

namespace {

// The distorted radius of the ideal radius r, and its slope.
double DistortedRadius(double k1, double k2, double r) {
  const double s = r * r;
  return r * (1 + k1 * s + k2 * s * s);
}

double Slope(double k1, double k2, double r) {
  const double s = r * r;
  return 1 + 3 * k1 * s + 5 * k2 * s * s;
}

// The smallest ideal radius where the slope 1 + 3 k1 s + 5 k2 s^2 (s = r^2)
// reaches zero, or infinity when it stays positive.
double FoldRadius(double k1, double k2) {
  double s = INFINITY;
  if (k2 == 0) {
    if (k1 < 0) s = -1 / (3 * k1);
  } else {
    const double disc = 9 * k1 * k1 - 20 * k2;
    if (disc >= 0) {
      const double root = std::sqrt(disc);
      // Both roots of 5 k2 s^2 + 3 k1 s + 1; the smaller positive one.
      for (const double q : {(-3 * k1 - root) / (10 * k2), (-3 * k1 + root) / (10 * k2)}) {
        if (q > 0 && q < s) s = q;
      }
    }
  }
  return std::sqrt(s);
}

}  // namespace

void DistortNormalised(double k1, double k2, double x, double y, double* xd, double* yd) {
  const double s = x * x + y * y;
  const double factor = 1 + k1 * s + k2 * s * s;
  *xd = x * factor;
  *yd = y * factor;
}

// The radius is found on its own, then the point scaled along its ray. The
// distorted radius g(r) rises monotonically from 0 up to the fold, so the
// root is bracketed; Newton's steps from r = rd are kept inside the bracket
// (a step leaving it bisects instead). For |k1| <= 0.3, |k2| <= 0.1 and the
// corners of the pictures the cameras make (r up to 0.5: 320x240 at a focal
// length of 400 px, 640x480 at 800; up to 0.67 at 300 px), g' stays above
// 0.5 over the picture, and Newton converges quadratically: four to six steps
// take the radius to 1e-15, about 1e-12 px, far below the 1e-4 px asked of a
// rendered sample.
bool UndistortNormalised(double k1, double k2, double xd, double yd, double* x, double* y) {
  const double rd = std::sqrt(xd * xd + yd * yd);
  if (rd == 0 || (k1 == 0 && k2 == 0) || !std::isfinite(rd)) {
    *x = xd;
    *y = yd;
    return std::isfinite(rd);
  }
  const double fold = FoldRadius(k1, k2);
  double lo = 0, hi = fold;
  bool seen = true;
  if (std::isinf(fold)) {
    // No fold: g grows without bound; double until it passes rd.
    hi = rd;
    while (DistortedRadius(k1, k2, hi) < rd)
      hi *= 2;
  } else if (DistortedRadius(k1, k2, fold) <= rd) {
    seen = false;
  }
  double r = hi;
  if (seen) {
    r = std::fmin(rd, hi);
    for (int i = 0; i < 100; ++i) {
      const double g = DistortedRadius(k1, k2, r) - rd;
      if (g == 0) break;
      if (g < 0) {
        lo = r;
      } else {
        hi = r;
      }
      double next = r - g / Slope(k1, k2, r);
      if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
      if (std::fabs(next - r) <= 1e-15 * r) {
        r = next;
        break;
      }
      r = next;
    }
  }
  const double scale = r / rd;
  *x = xd * scale;
  *y = yd * scale;
  return seen;
}
