/*
 * Fits a 3 x 3 projective map to point pairs, applies it to single points and intersects lines.
 * The fit shifts and scales both point sets to comparable sizes, sums their equations into one 8 x
 * 8 system, solves that and folds the two normalisations back into the result. Nothing is kept
 * between calls, and a public function that returns false has not touched its output.
 */
#include "video/counter_homography.h"

#include <cmath>
#include <utility>

namespace {

// Shifts the points' centroid to the origin and scales their mean distance
// to sqrt(2): x' = scale x + tx, y' = scale y + ty.
struct Normalisation {
  double scale = 1, tx = 0, ty = 0;
};

Normalisation Normalise(const std::vector<PlanePoint>& points) {
  double cx = 0, cy = 0;
  for (const PlanePoint& p : points) {
    cx += p.x;
    cy += p.y;
  }
  cx /= points.size();
  cy /= points.size();
  double spread = 0;
  for (const PlanePoint& p : points)
    spread += std::hypot(p.x - cx, p.y - cy);
  spread /= points.size();
  Normalisation n;
  // Coinciding points have spread 0; scale 1 then avoids dividing by it. For the corners (0, 0),
  // (2, 0), (2, 2), (0, 2) the centroid is (1, 1) and the spread sqrt(2), so scale is 1 and tx =
  // ty = -1.
  n.scale = spread > 0 ? std::sqrt(2.0) / spread : 1.0;
  n.tx = -cx * n.scale;
  n.ty = -cy * n.scale;
  return n;
}

// Solves the n x n system a x = b in place (Gaussian elimination with
// partial pivoting); false when singular.
template <int n>
bool Solve(double (&a)[n][n], double (&b)[n]) {
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int row = col + 1; row < n; ++row) {
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    }
    // The pivot is the largest entry left in this column, so a tiny one means no row can eliminate
    // it. a and b are already partly reduced by then.
    if (std::fabs(a[pivot][col]) < 1e-12) return false;
    if (pivot != col) {
      for (int k = 0; k < n; ++k)
        std::swap(a[col][k], a[pivot][k]);
      std::swap(b[col], b[pivot]);
    }
    for (int row = col + 1; row < n; ++row) {
      const double f = a[row][col] / a[col][col];
      for (int k = col; k < n; ++k)
        a[row][k] -= f * a[col][k];
      b[row] -= f * b[col];
    }
  }
  // Back substitution goes from the last row up, because each row needs the unknowns after it,
  // which b[k] already holds.
  for (int row = n - 1; row >= 0; --row) {
    double v = b[row];
    for (int k = row + 1; k < n; ++k)
      v -= a[row][k] * b[k];
    b[row] = v / a[row][row];
  }
  return true;
}

}  // namespace

bool MapPlanePoint(const PlaneHomography& homography, PlanePoint from, PlanePoint* to) {
  const auto& h = homography.h;
  const double w = h[6] * from.x + h[7] * from.y + h[8];
  if (w <= 1e-12) return false;
  to->x = (h[0] * from.x + h[1] * from.y + h[2]) / w;
  to->y = (h[3] * from.x + h[4] * from.y + h[5]) / w;
  return true;
}

bool FitPlaneHomography(const std::vector<PlanePoint>& from, const std::vector<PlanePoint>& to,
                        PlaneHomography* homography) {
  if (from.size() < 4 || from.size() != to.size()) return false;
  const Normalisation nf = Normalise(from);
  const Normalisation nt = Normalise(to);
  // Normal equations of the eight unknowns with h8 = 1, in normalised
  // coordinates.
  double a[8][8] = {};
  double b[8] = {};
  for (size_t i = 0; i < from.size(); ++i) {
    const double x = from[i].x * nf.scale + nf.tx, y = from[i].y * nf.scale + nf.ty;
    const double u = to[i].x * nt.scale + nt.tx, v = to[i].y * nt.scale + nt.ty;
    // Each pair gives two equations, made linear by multiplying out w: h0 x + h1 y + h2 - u x h6 -
    // u y h7 = u, and likewise for v. The ninth column is the right-hand side.
    const double rows[2][9] = {{x, y, 1, 0, 0, 0, -u * x, -u * y, u},
                               {0, 0, 0, x, y, 1, -v * x, -v * y, v}};
    for (const auto& r : rows) {
      for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k)
          a[j][k] += r[j] * r[k];
        b[j] += r[j] * r[8];
      }
    }
  }
  if (!Solve(a, b)) return false;
  // Undo the normalisations: H = Tto^-1 Hn Tfrom.
  const double hn[9] = {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], 1};
  const double tf[9] = {nf.scale, 0, nf.tx, 0, nf.scale, nf.ty, 0, 0, 1};
  const double ti[9] = {
      1 / nt.scale, 0, -nt.tx / nt.scale, 0, 1 / nt.scale, -nt.ty / nt.scale, 0, 0, 1};
  double m[9] = {};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k)
        m[r * 3 + c] += hn[r * 3 + k] * tf[k * 3 + c];
    }
  }
  std::array<double, 9> h{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k)
        h[r * 3 + c] += ti[r * 3 + k] * m[k * 3 + c];
    }
  }
  // Dividing by h8 makes w equal 1 at the origin of `from`, which is impossible when the origin
  // itself maps to w near 0.
  if (std::fabs(h[8]) < 1e-15) return false;
  for (double& v : h)
    v /= h[8];
  homography->h = h;
  return true;
}

bool IntersectLines(PlanePoint a1, PlanePoint a2, PlanePoint b1, PlanePoint b2, PlanePoint* at) {
  const double dax = a2.x - a1.x, day = a2.y - a1.y;
  const double dbx = b2.x - b1.x, dby = b2.y - b1.y;
  const double det = dax * dby - day * dbx;
  if (std::fabs(det) < 1e-12) return false;
  // t is the position along line a and is not limited to 0..1, so the crossing may lie outside the
  // given points. For a from (0, 0) to (2, 0) and b from (1, -1) to (1, 1), det is 4 and t is 0.5,
  // giving (1, 0).
  const double t = ((b1.x - a1.x) * dby - (b1.y - a1.y) * dbx) / det;
  at->x = a1.x + t * dax;
  at->y = a1.y + t * day;
  return true;
}
