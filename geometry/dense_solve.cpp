/*
 * Reduces the matrix to upper triangular form in place, applying every row operation to b as well,
 * then back-substitutes so that b ends up holding the solution.
 */
#include "geometry/dense_solve.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool SolveDense(int n, double (*a)[kMaxDenseUnknowns], double* b) {
  if (n < 1 || n > kMaxDenseUnknowns) return false;
  double largest = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      if (!std::isfinite(a[r][c])) return false;
      largest = std::max(largest, std::fabs(a[r][c]));
    }
  const double tiny = 1e-12 * largest;
  if (!(largest > 0)) return false;
  for (int i = 0; i < n; ++i) {
    int p = i;
    for (int k = i + 1; k < n; ++k)
      if (std::fabs(a[k][i]) > std::fabs(a[p][i])) p = k;
    // Written as a negated comparison so that a NaN pivot is rejected too.
    if (!(std::fabs(a[p][i]) > tiny)) return false;
    if (p != i) {
      for (int c = i; c < n; ++c)
        std::swap(a[p][c], a[i][c]);
      std::swap(b[p], b[i]);
    }
    for (int k = i + 1; k < n; ++k) {
      const double f = a[k][i] / a[i][i];
      // Column i below the pivot keeps stale values, since back substitution reads only the upper
      // triangle.
      for (int c = i + 1; c < n; ++c)
        a[k][c] -= f * a[i][c];
      b[k] -= f * b[i];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int c = i + 1; c < n; ++c)
      s -= a[i][c] * b[c];
    b[i] = s / a[i][i];
  }
  // b is not checked on entry, so a NaN there is caught here.
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(b[i])) return false;
  return true;
}
