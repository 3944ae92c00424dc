/*
 * Composes, inverts, rescales and fits 3x3 plane mappings in doubles. The fit brings both point
 * sets to normalised coordinates, sums 8x8 normal equations over the points, solves them with
 * SolveDense, then undoes the normalisation with the inversion and product defined here. The
 * conversions copy the nine elements without rescaling.
 */
#include "geometry/plane_homography.h"

#include <cmath>

#include "geometry/dense_solve.h"

PlaneHomography MultiplyHomographies(const PlaneHomography& a, const PlaneHomography& b) {
  PlaneHomography out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        s += a.h[r * 3 + k] * b.h[k * 3 + c];
      out.h[r * 3 + c] = s;
    }
  return out;
}

// The cofactors of the first row give the determinant and are reused as the first column of the
// result. `inverse` must not point at g itself, because its elements are written while those of g
// are still being read.
bool InvertHomography(const PlaneHomography& g, PlaneHomography* inverse) {
  const double* m = g.h;
  const double c0 = m[4] * m[8] - m[5] * m[7];
  const double c1 = m[5] * m[6] - m[3] * m[8];
  const double c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  // Tests for exact zero because size says little here: scaling g by 0.01 keeps the mapping but
  // multiplies the determinant by 1e-6.
  if (!std::isfinite(det) || det == 0) return false;
  double* o = inverse->h;
  o[0] = c0 / det;
  o[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  o[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  o[3] = c1 / det;
  o[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  o[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  o[6] = c2 / det;
  o[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  o[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return true;
}

bool NormalizeHomographyAt(PlaneHomography* g, double X, double Y) {
  const double w = g->h[6] * X + g->h[7] * Y + g->h[8];
  // The negated comparison makes a NaN fail too.
  if (!(w > 0) || !std::isfinite(w)) return false;
  for (double& v : g->h)
    v /= w;
  return true;
}

namespace {

// Similarity taking points to zero mean and mean distance sqrt(2).
bool NormalizingTransform(int n, const double* p, PlaneHomography* t) {
  double mx = 0, my = 0;
  for (int i = 0; i < n; ++i) {
    mx += p[2 * i];
    my += p[2 * i + 1];
  }
  mx /= n;
  my /= n;
  double spread = 0;
  for (int i = 0; i < n; ++i)
    spread += std::hypot(p[2 * i] - mx, p[2 * i + 1] - my);
  spread /= n;
  // Coincident points have no spread, and dividing by it would give an infinite scale.
  if (!(spread > 1e-9)) return false;
  const double s = std::sqrt(2.0) / spread;
  *t = PlaneHomography{{s, 0, -s * mx, 0, s, -s * my, 0, 0, 1}};
  return true;
}

}  // namespace

bool FitPlaneHomography(int n, const double* model, const double* image, PlaneHomography* out) {
  if (n < 4) return false;
  PlaneHomography tm, ti;
  if (!NormalizingTransform(n, model, &tm) || !NormalizingTransform(n, image, &ti)) return false;
  // Normal equations of the DLT rows with h8 = 1 in normalised coordinates,
  // where h8 is the w of the model centroid and so far from 0 for a visible
  // pattern.
  double a[kMaxDenseUnknowns][kMaxDenseUnknowns] = {};
  double b[kMaxDenseUnknowns] = {};
  for (int i = 0; i < n; ++i) {
    const double X = tm.h[0] * model[2 * i] + tm.h[2];
    const double Y = tm.h[4] * model[2 * i + 1] + tm.h[5];
    const double u = ti.h[0] * image[2 * i] + ti.h[2];
    const double v = ti.h[4] * image[2 * i + 1] + ti.h[5];
    // u (h6 X + h7 Y + 1) = h0 X + h1 Y + h2, rearranged with the known term in the ninth column.
    // v gives the second row, so four points yield eight equations for eight unknowns.
    const double rows[2][9] = {{X, Y, 1, 0, 0, 0, -u * X, -u * Y, u},
                               {0, 0, 0, X, Y, 1, -v * X, -v * Y, v}};
    for (const auto& row : rows)
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
          a[r][c] += row[r] * row[c];
        b[r] += row[r] * row[8];
      }
  }
  if (!SolveDense(8, a, b)) return false;
  PlaneHomography hn{{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], 1.0}};
  // A model point passes through tm, then hn, then the inverse of ti back to image units.
  PlaneHomography tiInverse;
  if (!InvertHomography(ti, &tiInverse)) return false;
  *out = MultiplyHomographies(tiInverse, MultiplyHomographies(hn, tm));
  // *out is already written here, so a false from this check leaves it changed.
  for (double v : out->h)
    if (!std::isfinite(v)) return false;
  return true;
}

Homography ToFloatHomography(const PlaneHomography& g) {
  Homography h;
  for (int k = 0; k < 9; ++k)
    h.h[k] = static_cast<float>(g.h[k]);
  return h;
}

PlaneHomography ToPlaneHomography(const Homography& h) {
  PlaneHomography g;
  for (int k = 0; k < 9; ++k)
    g.h[k] = h.h[k];
  return g;
}
